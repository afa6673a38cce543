// The patterns of --include and --exclude: '*' stands for any run of
// characters (none included), '?' for any one character, every other
// character for itself. A pattern is matched against a base name, or (an
// exclude that holds a '/') against a path relative to the walked
// directory, whose parts '*' and '?' never cross.
#pragma once

#include <string_view>

namespace kelvor {

// Whether `name` matches `pattern` whole; with `fold_case` the letters A
// to Z match their lower-case forms (names that differ in case only name
// the same file there).
bool name_matches(std::string_view pattern, std::string_view name, bool fold_case) noexcept;

// The same for a path of parts joined by '/': '*' and '?' match within one
// part, so "gen/*" matches "gen/a" and never "gen/a/b".
bool path_matches(std::string_view pattern, std::string_view path, bool fold_case) noexcept;

}  // namespace kelvor
