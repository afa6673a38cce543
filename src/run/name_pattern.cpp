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

}  // namespace kelvor
