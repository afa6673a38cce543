// Runs the reformatter over memory streams in binary mode, so that the tests
// see exactly the bytes that it reads and writes, in writing and in counting
// mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reformat/header_state.h"
#include "reformat/reformat_settings.h"

namespace kelvor::testing_support {

struct record_run {
  std::string output;      // including the '1' that the scanner writes
  std::uint64_t count = 0;
  int result = 0;
  std::string rest;        // what the input still holds after the call
};

// `input` starts with the record line's '1', which is read and written here as
// the scanner would, before format_record takes over.
record_run run_record(std::string_view input, const reformat_settings& settings, header_state header,
                      bool writing);

struct stream_run {
  std::string output;
  std::uint64_t count = 0;
  int result = 0;
};

stream_run run_stream(std::string_view input, const reformat_settings& settings, bool writing);

// Lines in a written text: its line feeds, and a last line without one.
std::uint64_t lines_in(std::string_view text);

}  // namespace kelvor::testing_support
