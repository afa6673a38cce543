// The flushes of the POSIX file code: a file's bytes and metadata, a
// directory's entries, and a whole file system where one call does for
// all its files what a flush of each would. Each gives 0 or the error
// number. Internal to src/platform/posix; any thread.
#pragma once

namespace kelvor::posix {

int flush_file(int fd);

// Some file systems cannot flush a directory; their entries are durable by
// other means, so that refusal is no failure.
int flush_directory(int dir_fd);

// The file system of `fd`, on a local disk file system (Linux: syncfs,
// which since 5.8 also reports a failed write-back of any file there).
// ENOSYS elsewhere: on FUSE, SMB and the like syncfs may only hand the
// data to the server, whose own flush only an fsync asks for.
int flush_file_system(int fd);

}  // namespace kelvor::posix
