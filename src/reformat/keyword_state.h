// Recognition of SCCS keywords ('%', one upper-case letter, '%') while
// reading, shared by the scanner's keyword break on plain lines and the
// record breaker's conversion to the Ostrane notation. The two differ only in
// what the closing '%' leads to, so each keeps its own last transition.
#pragma once

namespace kelvor {

enum class keyword_state : unsigned char { outside = 0, after_percent = 1, after_letter = 2 };

constexpr bool is_keyword_letter(int ch) noexcept { return ch >= 'A' && ch <= 'Z'; }

// The transitions common to both users, for every state but `after_letter`.
constexpr keyword_state keyword_state_before_letter(keyword_state state, int ch) noexcept {
  if (ch == '%') return keyword_state::after_percent;
  if (state == keyword_state::after_percent && is_keyword_letter(ch)) {
    return keyword_state::after_letter;
  }
  return keyword_state::outside;
}

}  // namespace kelvor
