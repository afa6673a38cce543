// The entries of one directory, as the walk of a tree reads them: the bare
// names ("." and ".." left out) and what each one is, a link never
// followed. One directory at a time, whole, so that a tree of any size is
// read with the memory of its largest directory.
#pragma once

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

}  // namespace kelvor
