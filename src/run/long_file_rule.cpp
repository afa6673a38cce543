#include "run/long_file_rule.h"

#include "reformat/format_stream.h"
#include "run/reformat_settings_of.h"

namespace kelvor {

bool counts_lines_first(zul_command command) noexcept {
  return command == zul_command::create || command == zul_command::replace;
}

int count_for_long_file(char_stream& input, const run_settings& working, bool& is_long) {
  std::uint64_t lines = 0;
  // Only "more than long_file_lines?" matters: a long file is not counted
  // to its end (its conversion reads all of it anyway).
  const int result = count_lines_past(input, reformat_settings_of(working), long_file_lines, &lines);
  is_long = result == 0 && lines > long_file_lines;
  return result;
}

void use_long_file_settings(run_settings& working) noexcept {
  working.break_at_fields = false;
  working.break_at_length = true;
  working.max_length = long_file_max_length;
}

}  // namespace kelvor
