// The patterns of --include and --exclude: '*' stands for any run of
// characters (none included), '?' for any one character, every other
// character for itself. A pattern is matched against a base name, never
// against a directory part, so '/' has no meaning in it.
#pragma once

#include <string_view>

namespace kelvor {

// Whether `name` matches `pattern` whole; with `fold_case` the letters A
// to Z match their lower-case forms (names that differ in case only name
// the same file there).
bool name_matches(std::string_view pattern, std::string_view name, bool fold_case) noexcept;

}  // namespace kelvor
