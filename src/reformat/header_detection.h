// Detection of the header line "* Vyk:2.0", which marks a version-2.0 file
// (one whose records carry escape backslashes).
//
// The scanner asks these while the state is still undecided, character by
// character along each plain line. The first plain line that differs from the
// header text within its first nine characters decides `absent`; one whose
// first nine characters all match decides `present`. Shorter matching lines,
// empty lines among them, leave the state undecided.
#pragma once

#include <cstdint>
#include <string_view>

#include "reformat/header_state.h"

namespace kelvor {

inline constexpr std::string_view header_text = "* Vyk:2.0";

// The state after character `ch` at position `column` of a plain line, asked
// only while undecided.
constexpr header_state header_after_character(std::uint64_t column, int ch) noexcept {
  if (column < header_text.size()) {
    return ch == static_cast<unsigned char>(header_text[static_cast<std::size_t>(column)])
               ? header_state::undecided
               : header_state::absent;
  }
  return header_state::present;  // a tenth character: all nine matched
}

// The state at the end of a plain line of `columns` characters, asked only
// while undecided (so every character matched).
constexpr header_state header_at_line_end(std::uint64_t columns) noexcept {
  return columns == header_text.size() ? header_state::present : header_state::undecided;
}

}  // namespace kelvor
