// The conversion of a filter: data read in text mode from a source, written
// to one output stream, under the working copy of the parsed settings with
// the pre-scan of CREATE and REPLACE, so a filter gives the bytes that an
// update in place would give. The standard input (--stdin) and each file
// of the git filter process are converted here.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/char_stream.h"
#include "settings/run_settings.h"
#include "check/data_source.h"

namespace kelvor {

// Data that a filter must read more than once is held in memory up to this
// much, past it in a temporary file.
inline constexpr std::size_t held_input_memory = 4 * 1024 * 1024;

enum class filter_step { none, open_input, read_input };

// The input of one conversion, opened, and the settings it converts with.
struct filter_input {
  std::unique_ptr<char_stream> stream;  // null after a failure
  run_settings working{};
  filter_step failed = filter_step::none;
  int error = 0;  // the error number of a failed open
};

// Opens `source` in text mode under the working copy of `parsed`. For
// CREATE and REPLACE the pre-scan reads `source` once first, which may
// switch to the long-file settings, so `source` must then open twice.
filter_input open_filter_input(data_source& source, const run_settings& parsed);

struct filter_faults {
  bool write_failed = false;  // `output` failed a write or its close
  bool read_failed = false;   // the input failed a read
};

// Converts the opened `input` to `output` and closes `output`.
filter_faults convert_filter_input(filter_input& input, char_stream& output);

}  // namespace kelvor
