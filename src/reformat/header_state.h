// Whether a file carries the header line "* Vyk:2.0", which makes its
// records carry escape backslashes. The scanner decides it at most once per
// file; the record breaker takes every value above 1 as present, so a value
// of any other origin is still read safely.
#pragma once

namespace kelvor {

enum class header_state : int { undecided = -1, absent = 0, present = 2 };

constexpr bool escapes_line_ends(header_state state) noexcept {
  return static_cast<int>(state) > 1;
}

}  // namespace kelvor
