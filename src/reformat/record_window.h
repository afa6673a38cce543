// The record breaker's look-ahead window: 24 signed entries, of which the
// breaker never uses more than 12, and the two moves it makes on them.
//
// Entries are characters (0..255) or `ampersand_mark`, a '%' that is to be
// written as '&'; the mark lies outside the character range so that no
// pattern test takes it for '%'. The bound of 12 follows from the breaker's
// read rules; checked builds verify it (invariant.h).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "reformat/invariant.h"

namespace kelvor::record_window {

inline constexpr int capacity = 24;
inline constexpr int bound = 12;
inline constexpr int ampersand_mark = 256 + '%';
// The two characters that start a continuation line.
inline constexpr std::string_view break_text = "\n2";

using entries = std::array<int, capacity>;

inline void check_bound(int window_fill) noexcept {
  check_invariant(window_fill >= 0 && window_fill <= bound,
                  "record window outside its bound of 12 entries");
}

inline std::size_t at(int index) noexcept { return static_cast<std::size_t>(index); }

// Removes the first k of the `count` entries of `part` by moving the others
// down k places, lowest first; gives count - k. With k >= count nothing moves.
inline int window_drop(std::span<int> part, int count, int k) noexcept {
  for (int from = k; from < count; ++from) part[at(from - k)] = part[at(from)];
  return count - k;
}

// Makes room at `index` for `text` by moving the entries index..count-1 up by
// its length, the last one first, stores the text there; gives count plus
// the text's length.
inline int window_insert(std::span<int> part, int count, int index,
                         std::string_view text) noexcept {
  const int length = static_cast<int>(text.size());
  for (int from = count - 1; from >= index; --from) part[at(from + length)] = part[at(from)];
  for (int i = 0; i < length; ++i) {
    part[at(index + i)] = static_cast<unsigned char>(text[at(i)]);
  }
  return count + length;
}

}  // namespace kelvor::record_window
