// What the reformatter reads of a run's settings, for the update's calls of
// it: the breaks and the keyword conversion of the working settings.
#pragma once

#include "reformat/reformat_settings.h"
#include "settings/run_settings.h"

namespace kelvor {

inline reformat_settings reformat_settings_of(const run_settings& s) noexcept {
  return {s.break_at_length, s.max_length, s.break_at_fields, s.break_keywords, s.keyword_mode};
}

}  // namespace kelvor
