// Helpers for the tests of the update: a file loop run over a fake file
// system, and the bytes the reformatter makes of an input, so the tests
// hold whatever the conversion does in detail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/run_settings.h"
#include "platform/file_system.h"
#include "run/run_tally.h"

namespace kelvor::testing {

struct loop_outcome {
  int status = -1;
  std::string out;
  std::string err;
  run_tally tally;  // what the loop counted
};

// Runs the file loop with the program name and `arguments`. `settings` are
// taken as the front end leaves them: the hook presets are applied first.
loop_outcome run_loop(file_system& fs, const std::vector<std::string>& arguments,
                      run_settings settings = {});

// What a conversion under `settings` (hook presets applied) makes of `input`
// read in text mode and written in the mode the settings ask for.
std::string converted(const std::string& input, run_settings settings = {});

// A test name made of a case's label: letters and digits, the rest '_'.
std::string case_name(std::string_view label);

// For INSTANTIATE_TEST_SUITE_P over cases that have a `label`.
struct by_label {
  template <typename Info>
  std::string operator()(const Info& param_info) const {
    return case_name(param_info.param.label);
  }
};

// Joins the pieces; GCC 12 warns falsely about "literal" + std::string.
template <typename... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string joined;
  (joined.append(std::string_view(pieces)), ...);
  return joined;
}

}  // namespace kelvor::testing
