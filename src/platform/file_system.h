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

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/file_status.h"
#include "platform/file_stream.h"
#include "platform/held_file.h"

namespace kelvor {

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
  // a loop, and 13 for a link that belongs neither to the process's user,
  // nor to the superuser, nor to the owner of the file it leads to: a link
  // lends no one rights they lack. Platforms without links give `name`.
  virtual int resolve_link(const std::string& name, std::string& target) = 0;

  // resolve_link for a caller that opens what the link leads to and checks
  // the owner on the opened file, so that a file swapped in after the look
  // cannot pass: `lender` is the owner that file must have, when a link on
  // the way belongs neither to the process's user nor to the superuser.
  virtual int follow_link(const std::string& name, std::string& target,
                          std::optional<std::uint32_t>& lender) {
    lender.reset();
    return resolve_link(name, target);
  }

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
  //   where only the group fails, its group bits are those of `replaced`
  //   that the other bits also grant (g & o); where the owner fails, its
  //   group and other bits are dropped: no one can read the new file who
  //   could not read the old one.
  // Until its contents are complete and on stable storage (the stream is
  // synced or closed with no failed write: a flush, the bits, a flush) the
  // file has no permission bits at all, so a file left half written by a
  // killed run or a power cut is read-only to the next run.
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

  // Opens `name` to read it and nothing else, as open_for_update does (no
  // link followed, no wait on a pipe): the runs that change nothing read
  // every pass through it. ENOSYS where the platform opens by name only.
  virtual int open_for_reading(const std::string&, std::unique_ptr<held_file>&) {
    return ENOSYS;
  }

  // How many updates may wait to be flushed together (held_file's
  // complete_successor, sync_file_system), within the descriptors the
  // process may open (each waiting update holds a few). 1 where each file
  // is flushed on its own.
  virtual std::size_t files_per_flush() { return 1; }

  // Whether a held file may be let go on another thread while this file
  // system serves the run (held files that are only descriptors).
  virtual bool releases_on_any_thread() { return false; }

  // Appends the entries of the directory `path` (platform/directory_listing.h);
  // 0 or the error number. ENOTDIR when `path` is no directory.
  virtual int list_directory(const std::string& path, bool follow_link,
                             std::vector<directory_entry>& out) = 0;

  // Whether names differ in case only (Windows): the walk's patterns then
  // match either case.
  virtual bool names_fold_case() { return false; }

  // The separator that joins a directory and an entry the walk found.
  virtual char path_separator() { return '/'; }

  // Whether `status` is what create_successor leaves until the contents are
  // complete: no permission bits at all; on Windows, the read-only
  // attribute (which a file made read-only on purpose has too).
  virtual bool left_half_written(const file_status& status) {
    return status.regular && status.mode == 0;
  }

  // The platform's standard text for an error number; "Unknown error" when
  // the number has no text of its own.
  virtual std::string error_text(int error_number) = 0;
};

// The file system of the machine the tool runs on.
file_system& native_file_system();

}  // namespace kelvor
