// Runs the reformatter over memory streams in binary mode, so that the tests
// see exactly the bytes that it reads and writes, in writing and in counting
// mode.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "reformat/header_state.h"
#include "reformat/record_breaker.h"
#include "reformat/reformat_settings.h"

namespace kelvor {

// Shows the counts in a failure message.
inline void PrintTo(const record_path_counts& paths, std::ostream* os) {
  *os << "whole-record pass " << paths.whole_record << ", window loop " << paths.window_loop;
}

}  // namespace kelvor

namespace kelvor::testing_support {

struct record_run {
  std::string output;      // including the '1' that the scanner writes
  std::uint64_t count = 0;
  int result = 0;
  std::string rest;        // what the input still holds after the call
  record_path_counts paths;  // which statement of the rules took the record (checked builds)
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
