#include "run/name_pattern.h"

namespace kelvor {

namespace {

char folded(char c, bool fold_case) noexcept {
  return fold_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// One pass with a single point of return: the last '*' seen takes one more
// character whenever the rest fails, which is enough for '*' and '?' alone
// and never more than linear in each of them times the other.
bool name_matches(std::string_view pattern, std::string_view name, bool fold_case) noexcept {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || folded(pattern[p], fold_case) == folded(name[n], fold_case))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool path_matches(std::string_view pattern, std::string_view path, bool fold_case) noexcept {
  for (;;) {
    const std::size_t pattern_end = pattern.find('/');
    const std::size_t path_end = path.find('/');
    if (!name_matches(pattern.substr(0, pattern_end), path.substr(0, path_end), fold_case)) {
      return false;
    }
    if (pattern_end == std::string_view::npos || path_end == std::string_view::npos) {
      return pattern_end == path_end;
    }
    pattern.remove_prefix(pattern_end + 1);
    path.remove_prefix(path_end + 1);
  }
}

}  // namespace kelvor
