// What the reformatter reads of a run's settings: the breaks and the keyword
// conversion. The caller fills it from its run settings before each file;
// the reformatter never changes it.
#pragma once

#include <cstdint>

#include "reformat/vector_unit.h"
#include "settings/keyword_conversion.h"

namespace kelvor {

struct reformat_settings {
  bool break_at_length = false;
  std::int32_t max_length = 60;  // data characters a line may hold, with break_at_length
  bool break_at_fields = false;
  bool break_keywords = false;
  keyword_conversion keyword_mode = keyword_conversion::off;
  // Not a setting of the run: the same bytes whichever; tests and benchmarks
  // ask for each unit.
  vector_unit vectors = vector_unit::best_available;

  friend bool operator==(const reformat_settings&, const reformat_settings&) = default;
};

}  // namespace kelvor
