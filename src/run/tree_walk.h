// The walk of a directory tree: the regular files below a directory that
// the patterns take, depth first, in sorted order.
//
// Each directory is read whole and its entries sorted by their bytes; the
// walk then takes them in that order, going down into a subdirectory where
// it stands, so a tree is walked with the memory of one directory per
// level, whatever its size. A file is taken when its base name matches an
// include pattern (none given: "*.vyk") and no exclude pattern. An exclude
// pattern also prunes: a directory it matches is not entered. An exclude
// without a '/' is matched against base names, one with a '/' against the
// path from the walked directory ("gen/old", "gen/*"); a leading "./" or
// '/' anchors it there too, and a trailing '/' makes it match directories
// only, as in a .gitignore. Hidden directories (a name beginning with '.')
// are passed over, and a link is never followed, to a directory or a file;
// only the directory the walk starts at may be a link, since it was named.
// A directory that cannot be read is reported to the visitor with its
// error number, and the walk goes on with the rest.
//
// The files are named from the starting directory as it was given, except
// that the walk of "." names them without "./" (a diff of it then applies
// with patch -p0 and git apply -p0 alike).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/directory_listing.h"
#include "platform/file_system.h"

namespace kelvor {

struct walk_rules {
  std::vector<std::string> includes;  // none: "*.vyk"
  std::vector<std::string> excludes;
  bool descend = true;  // false: the starting directory's own entries only
  bool take_files = true;  // false: the visitor looks at the directories alone
  // When given (as many as `includes`): set for each include that matched
  // a file the walk met, so a run can tell which matched nothing.
  std::vector<bool>* includes_matched = nullptr;
};

class tree_visitor {
 public:
  virtual ~tree_visitor() = default;
  // The entries of a directory, sorted, before the walk takes any of them;
  // `path` is the directory as its files are named from ("" for "."), and
  // `relative` the path from the starting directory, its parts joined by '/'
  // ("" for the starting directory itself).
  virtual bool directory(const std::string& /*path*/, std::string_view /*relative*/,
                         std::span<const directory_entry>) {
    return true;
  }
  // A regular file the rules take, named from the starting directory.
  virtual bool file(const std::string& path) = 0;
  // A directory that could not be read.
  virtual bool unreadable(const std::string& path, int error_number) = 0;
  // Each returns false to end the walk (an interrupt, a listing that
  // cannot be written).
};

enum class walk_end {
  done,              // whatever the visitor was given
  stopped,           // the visitor ended it
  not_a_directory,   // `root` is none; nothing was visited
};

// Walks the tree below `root`.
walk_end walk_tree(file_system& fs, const std::string& root, const walk_rules& rules,
              tree_visitor& visitor);

// Whether the includes take a file of base name `name` (the excludes aside).
bool walk_includes(const walk_rules& rules, std::string_view name, bool fold_case) noexcept;

// Whether the walk would take a regular file `name` of the directory at
// `relative` (as directory() is given it), were it there: the includes and
// the excludes alike. For a file the listing does not hold.
bool walk_takes(const walk_rules& rules, std::string_view relative, std::string_view name,
                bool fold_case, char separator);

// `directory` and `name` joined with `separator` (file_system::path_separator)
// unless `directory` is empty or ends in a separator.
std::string joined_path(const std::string& directory, std::string_view name, char separator);

// "Cannot read directory %s: %s\n", the loops' message for a directory the
// walk could not read.
void say_unreadable(text_sink& err, file_system& fs, const std::string& path, int error_number);

// Each of `arguments` in order: a directory is walked when `rules` is
// given, and everything else (a directory too when it is not) is given to
// the visitor's file() as it stands, for the loop to report as it reports
// any named file.
void visit_arguments(std::span<const std::string> arguments, file_system& fs,
                     const walk_rules* rules, tree_visitor& visitor);

}  // namespace kelvor
