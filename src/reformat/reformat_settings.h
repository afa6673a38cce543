// What the reformatter reads of a run's settings: the breaks and the keyword
// conversion. The caller fills it from its run settings before each file;
// the reformatter never changes it.
#pragma once

#include <cstdint>

#include "settings/keyword_conversion.h"

namespace kelvor {

struct reformat_settings {
  bool break_at_length = false;
  std::int32_t max_length = 60;  // data characters a line may hold, with break_at_length
  bool break_at_fields = false;
  bool break_keywords = false;
  keyword_conversion keyword_mode = keyword_conversion::off;

  friend bool operator==(const reformat_settings&, const reformat_settings&) = default;
};

}  // namespace kelvor
