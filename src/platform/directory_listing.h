// The entries of one directory, as the walk of a tree reads them: the bare
// names ("." and ".." left out) and what each one is, a link never
// followed. One directory at a time, whole, so that a tree of any size is
// read with the memory of its largest directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kelvor {

enum class entry_kind {
  regular,
  directory,
  other,  // a link (to anything), a device, a pipe, ...
};

struct directory_entry {
  std::string name;
  entry_kind kind = entry_kind::other;
};

// Appends the entries of the directory `path` to `out`, in the order the
// system gives them. With `follow_link` false the last part of `path` must
// be no link (ELOOP or ENOTDIR when it has become one since it was
// listed). 0, or the error number of the failure (the entries read before
// it may stay in `out`).
// Whether `c` ends a directory part of a name: '/' everywhere, and '\\' and
// a drive's ':' on Windows.
bool is_path_separator(char c) noexcept;

int list_native_directory(const std::string& path, bool follow_link,
                          std::vector<directory_entry>& out);

// A directory the walk is in, held open where the platform can: its
// subdirectories are opened through it, a link never followed, so that a
// directory swapped for a link after its listing is not entered, wherever
// the names above it lead by then. Where the platform opens by name only,
// each is listed by its path. Used by one thread at a time.
class held_directory {
 public:
  virtual ~held_directory() = default;
  // Appends the entries, as list_native_directory does. 0 or the error
  // number.
  virtual int list(std::vector<directory_entry>& out) = 0;
  // The entry `name` of this directory, whose path from the walk's start is
  // `path`: ELOOP or ENOTDIR when it is no directory (a link to one
  // included).
  virtual int open_subdirectory(const std::string& name, const std::string& path,
                                std::unique_ptr<held_directory>& out) = 0;
};

}  // namespace kelvor
