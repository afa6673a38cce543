// The settings one file is converted under, settled one way for every way a
// file is converted (in place, checked, filtered), so they all give the same
// bytes:
// - a fresh working copy of the parsed settings with the hook presets
//   applied, so a change made for one file never reaches the next;
// - for the hook commands CREATE and REPLACE, the pre-scan: the lines the
//   preset would write are counted first, and a file of more than 99999
//   lines is converted with lines of up to 250 characters and without field
//   breaks (keyword breaks and conversion stay as the preset left them).
#pragma once

#include <cstdint>

#include "platform/char_stream.h"
#include "settings/run_settings.h"

namespace kelvor {

// Above this many counted lines a file is long.
inline constexpr std::uint64_t long_file_lines = 99999;
inline constexpr std::int32_t long_file_max_length = 250;

run_settings working_settings(const run_settings& parsed);

// Whether `working` must read the data once before it converts it.
bool needs_pre_scan(const run_settings& working) noexcept;

// The pre-scan over `input` (the data, in text mode) for `working`, a
// working copy: 0 with `working` settled for the data, or the non-zero
// result of the counting run with `working` as it was. The input's error
// indicator tells a read failure, as after any conversion.
int pre_scan(char_stream& input, run_settings& working);

// The mode of the stream that a conversion under `working` writes.
stream_mode output_mode(const run_settings& working) noexcept;

}  // namespace kelvor
