#include "check/filter_conversion.h"

#include "reformat/format_stream.h"
#include "run/file_settings.h"
#include "run/long_file_rule.h"
#include "run/reformat_settings_of.h"

namespace kelvor {

filter_input open_filter_input(data_source& source, const run_settings& parsed) {
  filter_input input;
  input.working = working_settings(parsed);
  const auto open = [&] {
    open_result opened = source.open(stream_mode::read_text);
    if (!opened.stream) {
      input.failed = filter_step::open_input;
      input.error = opened.error;
      return false;
    }
    input.stream = std::move(opened.stream);
    return true;
  };
  if (counts_lines_first(input.working.hook_command)) {
    if (!open()) return input;
    bool is_long = false;
    const int counted = count_for_long_file(*input.stream, input.working, is_long);
    input.stream.reset();
    if (counted != 0) {
      input.failed = filter_step::read_input;
      return input;
    }
    if (is_long) use_long_file_settings(input.working);
  }
  open();
  return input;
}

filter_faults convert_filter_input(filter_input& input, char_stream& output) {
  format_stream(*input.stream, &output, reformat_settings_of(input.working), nullptr);
  filter_faults faults;
  faults.write_failed = output.error() || output.close() != 0;
  faults.read_failed = input.stream->error();
  return faults;
}

}  // namespace kelvor
