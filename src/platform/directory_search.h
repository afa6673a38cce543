// The pattern search of directory entries that the argument expansion uses:
// the names of the entries of one directory that match a pattern with '*'
// and '?', files, directories and hidden entries alike. The real search
// exists where the start-up expands patterns itself (Windows); tests give a
// fake with a fixed set of entries.
#pragma once

#include <string>
#include <vector>

namespace kelvor {

class directory_search {
 public:
  virtual ~directory_search() = default;

  // Appends to `names` the bare names (no directory part) of the entries
  // that match `pattern`, which may hold a directory part of its own, in the
  // order the directory gives them; "." and ".." may be among them. A pattern
  // that matches nothing, or whose directory cannot be read, adds nothing.
  // May throw std::bad_alloc and nothing else.
  virtual void find_matches(const std::string& pattern, std::vector<std::string>& names) = 0;
};

}  // namespace kelvor
