// The file-system calls the product makes by name, behind one small
// interface: one real implementation per operating system, and fakes in the
// tests that can fail any single call with any error number. Everything an
// update does to a file after its open goes through the held file
// (platform/held_file.h), by descriptor, and not by name through here.
//
// Every operation that gives an int gives 0 for success or the system error
// number of the failure (2 no such file or directory, 13 permission denied,
// 17 file exists, 40 too many levels of symbolic links, ...). No operation
// throws, prints or keeps state between calls. Names are byte strings of any
// length; an implementation never cuts them (a name the system cannot take
// fails with the system's own error number).
//
// Threads: a file system whose serves_several_threads() is true takes the
// calls marked "any thread" from several threads at once, and so do the
// held files and streams it opens, each held file and each stream used by
// one thread at a time (it may pass from one thread to another when the
// two are ordered, as a thread pool's hand-over orders them). The calls
// marked "the run's thread" come from one thread only. Where
// serves_several_threads() is false, every call comes from one thread.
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
#include "platform/half_written.h"
#include "platform/held_file.h"

namespace kelvor {

class file_system {
 public:
  virtual ~file_system() = default;

  // The status of what `name` leads to: a symbolic link is followed.
  // Any thread.
  virtual int status(const std::string& name, file_status& out) = 0;

  // The name of the file that `name` finally leads to. When `name` is not a
  // symbolic link, `target` is `name` itself, unchanged. A chain of links is
  // followed to its end; a relative link target counts from the directory of
  // the link that holds it, so the result names the same file from the
  // current directory. Fails with 2 for a link that leads nowhere, 40 for
  // a loop, and 13 for a link that belongs neither to the process's user,
  // nor to the superuser, nor to the owner of the file it leads to: a link
  // lends no one rights they lack. Platforms without links give `name`.
  // Where names fold case (Windows), the last component comes spelt as its
  // directory entry is, whatever case `name` has: an update keeps the
  // file's own name. Any thread.
  virtual int resolve_link(const std::string& name, std::string& target) = 0;

  // resolve_link for a caller that opens what the link leads to and checks
  // the owner on the opened file, so that a file swapped in after the look
  // cannot pass: `lender` is the owner that file must have, when a link on
  // the way belongs neither to the process's user nor to the superuser.
  // Any thread.
  virtual int follow_link(const std::string& name, std::string& target,
                          std::optional<std::uint32_t>& lender) {
    lender.reset();
    return resolve_link(name, target);
  }

  // Opens a stream: an existing file for reading, or a file for writing as
  // `options` say (created, or emptied when it exists). Any thread.
  virtual open_result open_stream(const std::string& name, stream_mode mode,
                                  const create_options& options) = 0;

  // Opens `name` for an update: its directory, then the file in it without
  // following a link (ELOOP when it is one) and without waiting on a pipe;
  // the open itself is the system's access test for `need`. Any thread.
  virtual int open_for_update(const std::string& name, access_need need,
                              std::unique_ptr<held_file>& out) = 0;

  // Opens `name` to read it and nothing else, as open_for_update does (no
  // link followed, no wait on a pipe): the runs that change nothing read
  // every pass through it. ENOSYS where the platform opens by name only.
  // Any thread.
  virtual int open_for_reading(const std::string&, std::unique_ptr<held_file>&) {
    return ENOSYS;
  }

  // How many updates may wait to be flushed together (held_file's
  // complete_successor, sync_file_system), within the descriptors the
  // process may open (each waiting update holds a few). 1 where each file
  // is flushed on its own. The run's thread.
  virtual std::size_t files_per_flush() { return 1; }

  // Whether the calls marked "any thread", and those of this file system's
  // held files and streams, may come from several threads at once (see the
  // top of this file): a run of many files then takes whole updates on
  // worker threads, and lets go of held files on others. The run's thread.
  virtual bool serves_several_threads() { return false; }

  // Appends the entries of the directory `path` (platform/directory_listing.h);
  // 0 or the error number. ENOTDIR when `path` is no directory. The run's
  // thread.
  virtual int list_directory(const std::string& path, bool follow_link,
                             std::vector<directory_entry>& out) = 0;

  // Opens the directory `path` for a walk (platform/directory_listing.h);
  // with `follow_link` false its last part must be no link. By default
  // each directory is listed by its path through list_directory. The
  // run's thread.
  virtual int open_directory(const std::string& path, bool follow_link,
                             std::unique_ptr<held_directory>& out);

  // Whether names differ in case only (Windows): the walk's patterns then
  // match either case. The run's thread.
  virtual bool names_fold_case() { return false; }

  // Whether two names of one directory spell the same entry: byte for byte,
  // or where names fold case (Windows) in either case, as the file system
  // compares them. Any thread.
  virtual bool same_entry_name(const std::string& a, const std::string& b) { return a == b; }

  // The separator that joins a directory and an entry the walk found. The
  // run's thread.
  virtual char path_separator() { return '/'; }

  // What an update that has not finished left of a file of status `file`
  // beside its backup (platform/half_written.h): the platform's own rule,
  // which every mode asks. Any thread.
  virtual unfinished_signs unfinished_update(const file_status& file, const backup_look& backup) {
    return platform_unfinished_signs(file, backup);
  }

  // The platform's standard text for an error number; "Unknown error" when
  // the number has no text of its own. Any thread.
  virtual std::string error_text(int error_number) = 0;
};

// The file system of the machine the tool runs on.
file_system& native_file_system();

}  // namespace kelvor
