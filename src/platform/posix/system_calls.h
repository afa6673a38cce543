// Every system call the POSIX file code makes (held files, streams,
// renames, listings, flushes, the working directory, the processor count
// and its quota files, the identities a file's trust is judged by), in
// one table of function pointers that start out as the system's own.
// Tests swap entries (tests/support/system_call_faults.h) to fail any
// call with any error number at any occurrence, or to keep a record of
// what would survive a power cut; the product never changes the table.
// The price is one indirect call per system call.
//
// Left out, and called directly: the console's writes and its terminal
// test, the standard streams' own descriptors, signal handling and masks,
// and the allocator's tuning. None of them touches a file the run updates.
//
// Threads: entries are read from any thread; they are changed only while
// no run is going (a test, before it starts one). Internal to
// src/platform/posix.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <time.h>

#include <cstddef>

namespace kelvor::posix {

struct system_call_table {
  // Files and their descriptors. `open` and `openat` always take the bits.
  int (*open)(const char* path, int flags, mode_t bits);
  int (*openat)(int dir_fd, const char* path, int flags, mode_t bits);
  int (*close)(int fd);
  int (*duplicate)(int fd);  // fcntl(F_DUPFD_CLOEXEC)
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* buffer, std::size_t size);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t size, off_t offset);
  int (*flock)(int fd, int operation);
  int (*close_on_exec)(int fd);  // fcntl(F_SETFD, FD_CLOEXEC)
  int (*descriptor_limit)(struct rlimit* out);  // getrlimit(RLIMIT_NOFILE)

  // Flushes, and the hint that starts a write-back without waiting.
  int (*fsync)(int fd);
  int (*syncfs)(int fd);
  int (*sync_file_range)(int fd, off_t offset, off_t size, unsigned int flags);

  // Status.
  int (*fstat)(int fd, struct stat* out);
  int (*fstatat)(int dir_fd, const char* path, struct stat* out, int flags);
  int (*stat)(const char* path, struct stat* out);
  int (*lstat)(const char* path, struct stat* out);
  ssize_t (*readlink)(const char* path, char* buffer, std::size_t size);
  int (*fstatfs)(int fd, struct statfs* out);

  // What a new file carries.
  mode_t (*umask)(mode_t mask);
  int (*fchmod)(int fd, mode_t bits);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*futimens)(int fd, const struct timespec times[2]);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
  ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
  acl_t (*acl_get_fd)(int fd);
  int (*acl_set_fd)(int fd, acl_t acl);

  // Names.
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to,
                   unsigned int flags);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*unlinkat)(int dir_fd, const char* path, int flags);
  int (*unlink)(const char* path);
  int (*mkstemp)(char* name_template);

  // Directory listings: fdopendir takes the descriptor, closedir closes it.
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* dir);
  void (*rewinddir)(DIR* dir);
  int (*closedir)(DIR* dir);

  // Where the process stands.
  char* (*getcwd)(char* buffer, std::size_t size);

  // Who the process is, and the users and groups a file's owner and group
  // name; the lookups return an error number, as the system's do.
  uid_t (*geteuid)();
  int (*getpwuid_r)(uid_t user, struct passwd* entry, char* buffer, std::size_t size,
                    struct passwd** found);
  int (*getgrgid_r)(gid_t group, struct group* entry, char* buffer, std::size_t size,
                    struct group** found);

  // The processors the process may run on, and those online.
  int (*sched_getaffinity)(pid_t pid, std::size_t size, cpu_set_t* set);
  long (*sysconf)(int name);
};

// The system's own calls.
system_call_table real_system_calls() noexcept;

// The table every POSIX file operation goes through.
extern system_call_table system_calls;

}  // namespace kelvor::posix
