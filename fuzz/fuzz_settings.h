// The first byte of a fuzz input as reformatter settings, the same in every
// target so that a seed means the same thing to each: bit 0 break_at_length,
// bit 1 break_at_fields, bit 2 break_keywords, bits 3-4 the keyword mode
// (1 to_percent, 2 to_ampersand, else off). The other bits are the target's.
#pragma once

#include <cstdint>

#include "reformat/reformat_settings.h"

namespace kelvor::fuzzing {

inline void choose_breaks(reformat_settings& settings, std::uint8_t flags) {
  settings.break_at_length = (flags & 1U) != 0;
  settings.break_at_fields = (flags & 2U) != 0;
  settings.break_keywords = (flags & 4U) != 0;
  switch ((flags >> 3) & 3U) {
    case 1: settings.keyword_mode = keyword_conversion::to_percent; break;
    case 2: settings.keyword_mode = keyword_conversion::to_ampersand; break;
    default: settings.keyword_mode = keyword_conversion::off; break;
  }
}

}  // namespace kelvor::fuzzing
