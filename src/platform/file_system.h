// Every file-system operation the in-place update uses, behind one small
// interface: one real implementation per operating system, and fakes in the
// tests that can fail any single call with any error number.
//
// Every operation that gives an int gives 0 for success or the system error
// number of the failure (2 no such file or directory, 13 permission denied,
// 17 file exists, 40 too many levels of symbolic links, ...). No operation
// throws, prints or keeps state between calls. Names are byte strings of any
// length; an implementation never cuts them (a name the system cannot take
// fails with the system's own error number).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_stream.h"

namespace kelvor {

struct file_time {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0 where the platform keeps whole seconds only
  friend bool operator==(const file_time&, const file_time&) = default;
};

// Which file a status belongs to, whatever name it has now: device and
// inode on POSIX. Zero where the platform cannot tell.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

struct file_status {
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
  bool regular = false;
  file_time access_time;
  file_time modification_time;
  std::uint32_t owner = 0;  // 0 where the platform has no owners
  std::uint32_t group = 0;
  file_identity identity;
};

enum class access_need { write, read_write };

// The error number of a file that another run is updating, or whose name no
// longer leads to the file that was opened: EBUSY (16) on every platform.
inline constexpr int busy_error = 16;

// How a successor carries what its old file had. The owner, group and
// permission bits are always carried as create_successor says; with
// `preserve_stamps` also the times, and the setuid and setgid bits when the
// owner and group were carried.
struct successor_request {
  const file_status& replaced;
  bool preserve_stamps = false;
  // When all the bytes written turn out to be the held file's own, the new
  // file is left incomplete (no bits, no flush): the update puts the old
  // file back over it instead (held_file::successor_unchanged).
  bool leave_unchanged_alone = false;
};

// What a held file tells of the update mark (held_file::set_update_mark).
enum class update_mark {
  absent,       // the file system keeps marks, and this file has none
  present,
  cannot_tell,  // the file system keeps no marks
};

// A file held open for its update, with the directory it lies in: from the
// access test to the end of the update, every step goes through the held
// descriptors and names only the file's own directory entries, so a name
// that someone swaps in the meantime is never read, written or changed in
// the held file's place. Names given to it are full names (as given to
// open_for_update) of entries in the same directory; no step after the
// rename allocates. Releasing the object releases the claim.
class held_file {
 public:
  virtual ~held_file() = default;

  // The status of the held file itself, whatever its name leads to now.
  virtual int status(file_status& out) = 0;

  // Claims the file for this update, until this object goes. Fails with
  // busy_error when another run holds the claim or when the held name no
  // longer leads to the held file. Where the file system has no locks the
  // claim is taken for granted.
  virtual int claim() = 0;

  // Marks the held file as being updated, or takes the mark away: a mark
  // that outlives its run (killed) tells that the file under the backup
  // name is the only whole copy of its contents. Where the file system
  // keeps no such mark, setting it fails and nothing else changes.
  virtual int set_update_mark(bool on) = 0;
  virtual update_mark mark() = 0;

  // The access test of file_system::access_test, on the held file.
  virtual int access_test(access_need need) = 0;

  // Renames the held file to `to`, never replacing anything there: fails
  // with 17 when `to` exists, and with busy_error (the rename undone) when
  // what arrived at `to` is not the held file. The held name is `to` then.
  virtual int rename_to(const std::string& to) = 0;

  // Renames the held file to `to` in one step, replacing what is there
  // (the roll-back over a partial output). The held name is `to` then.
  virtual int replace(const std::string& to) = 0;

  // Deletes the held name, when it still leads to the held file (busy_error
  // otherwise).
  virtual int remove() = 0;

  // A stream over the held file's bytes from their start, read in `mode`.
  virtual open_result read_stream(stream_mode mode) = 0;

  // Opens another file of the same directory, never following a link and
  // never waiting on a pipe: for the update itself (read_write) or a stale
  // backup (write).
  virtual int open_neighbour(const std::string& name, access_need need,
                             std::unique_ptr<held_file>& out) = 0;

  // Creates `name` in the same directory as the successor of the held file,
  // as file_system::create_successor does, and carries the held file's
  // access ACL (exactly: none when it had none, whatever default the
  // directory gives) and its user extended attributes where the file system
  // allows. The new file is claimed until its stream is closed; what the
  // request asks is set through its descriptor once its contents are
  // complete, before the stream is synced or closed.
  virtual open_result create_successor(const std::string& name, stream_mode mode,
                                       const successor_request& request) = 0;

  // Whether the last successor, asked to leave an unchanged file alone, has
  // been written out whole (synced or closed) with exactly the held file's
  // bytes. False where the platform does not compare.
  virtual bool successor_unchanged() = 0;

  // The directory's entries ("." and ".." left out), each as a full name:
  // the held name's directory part and the entry.
  virtual int directory_names(std::vector<std::string>& out) = 0;

  // The status of an entry of the directory, a link not followed.
  virtual int neighbour_status(const std::string& name, file_status& out) = 0;

  // Puts the directory's entries on stable storage.
  virtual int sync_directory() = 0;
};

class file_system {
 public:
  virtual ~file_system() = default;

  // The status of what `name` leads to: a symbolic link is followed.
  virtual int status(const std::string& name, file_status& out) = 0;

  // The name of the file that `name` finally leads to. When `name` is not a
  // symbolic link, `target` is `name` itself, unchanged. A chain of links is
  // followed to its end; a relative link target counts from the directory of
  // the link that holds it, so the result names the same file from the
  // current directory. Fails with 2 for a link that leads nowhere, 40 for
  // a loop, and 13 for a link that belongs neither to the process's user
  // nor to the owner of its directory (planted by someone else). Platforms
  // without links give `name`.
  virtual int resolve_link(const std::string& name, std::string& target) = 0;

  // Fails with 2 when the name does not exist, and with 13 when the need is
  // not granted or writing is asked of a read-only file: a file without any
  // write permission bit (or with the read-only attribute) is read-only for
  // every user, the superuser included.
  virtual int access_test(const std::string& name, access_need need) = 0;

  virtual int remove_file(const std::string& name) = 0;

  // Renames `from` to `to`. When `to` exists the platform decides: POSIX
  // replaces it, Windows fails. Callers delete `to` first where it may exist.
  virtual int rename_file(const std::string& from, const std::string& to) = 0;

  // Renames `from` over `to` in one step, replacing `to` when it exists, so
  // there is no moment at which `to` is missing. Used to put a backup back.
  virtual int replace_file(const std::string& from, const std::string& to) = 0;

  // Sets both times, to the nanosecond where the platform keeps them.
  virtual int set_times(const std::string& name, const file_time& access,
                        const file_time& modification) = 0;

  // Sets the permission bits (07777). On Windows only the write permission
  // counts: present makes the file writable, absent makes it read-only.
  virtual int set_mode(const std::string& name, std::uint32_t mode) = 0;

  // Opens a stream: an existing file for reading, or a file for writing as
  // `options` say (created, or emptied when it exists).
  virtual open_result open_stream(const std::string& name, stream_mode mode,
                                  const create_options& options) = 0;

  // Creates `name` anew for writing, as the successor of a file whose status
  // was `replaced`:
  // - it fails (17) when anything exists at the name, and never writes
  //   through a symbolic link;
  // - the new file gets the read, write and execute bits (0777) of
  //   `replaced`, whatever the process's default for new files;
  // - where the process may, it gets the owner and group of `replaced` too;
  //   where that fails, its group and other permission bits are dropped, so
  //   no one can read the new file who could not read the old one.
  // Until its contents are complete (the stream is synced or closed with no
  // failed write) the file has no permission bits at all, so a file left
  // half written by a killed run is read-only to the next run.
  virtual open_result create_successor(const std::string& name, stream_mode mode,
                                       const file_status& replaced) = 0;

  // Puts the directory entries beside `name` (its creation, renames into and
  // out of its directory) on stable storage. 0 where there is nothing to do.
  virtual int sync_directory(const std::string& name) = 0;

  // Opens `name` for an update: its directory, then the file in it without
  // following a link (ELOOP when it is one) and without waiting on a pipe;
  // the open itself is the system's access test for `need`.
  virtual int open_for_update(const std::string& name, access_need need,
                              std::unique_ptr<held_file>& out) = 0;

  // The platform's standard text for an error number; "Unknown error" when
  // the number has no text of its own.
  virtual std::string error_text(int error_number) = 0;
};

// The file system of the machine the tool runs on.
file_system& native_file_system();

}  // namespace kelvor
