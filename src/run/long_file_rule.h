// The pre-scan of the hook commands CREATE and REPLACE: the lines of a file
// are counted under the preset first, and a file of more than 99999 lines
// is converted with lines of up to 250 characters and without field breaks.
//
// One decision for every way a file is converted (in place, checked,
// filtered), so they all give the same bytes.
#pragma once

#include <cstdint>

#include "platform/char_stream.h"
#include "settings/run_settings.h"

namespace kelvor {

// Above this many counted lines a file is long.
inline constexpr std::uint64_t long_file_lines = 99999;
inline constexpr std::int32_t long_file_max_length = 250;

// Whether `command` counts the lines before it converts.
bool counts_lines_first(zul_command command) noexcept;

// The counting run over `input` under `working` (the preset applied): 0
// and `is_long` set, or the non-zero result of the counting run. The input's
// error indicator tells a read failure, as after any conversion.
int count_for_long_file(char_stream& input, const run_settings& working, bool& is_long);

// What a long file is converted with: `break_keywords` and `keyword_mode`
// stay as the preset left them.
void use_long_file_settings(run_settings& working) noexcept;

}  // namespace kelvor
