#include "run/file_settings.h"

#include "reformat/format_stream.h"
#include "run/reformat_settings_of.h"
#include "settings/hook_presets.h"

namespace kelvor {

run_settings working_settings(const run_settings& parsed) {
  run_settings working = parsed;
  apply_hook_presets(working);
  return working;
}

bool needs_pre_scan(const run_settings& working) noexcept {
  return working.hook_command == zul_command::create ||
         working.hook_command == zul_command::replace;
}

int pre_scan(char_stream& input, run_settings& working) {
  std::uint64_t lines = 0;
  // Only "more than long_file_lines?" matters: a long file is not counted
  // to its end (its conversion reads all of it anyway).
  const int result =
      count_lines_past(input, reformat_settings_of(working), long_file_lines, &lines);
  if (result == 0 && lines > long_file_lines) {
    working.break_at_fields = false;
    working.break_at_length = true;
    working.max_length = long_file_max_length;
  }
  return result;
}

stream_mode output_mode(const run_settings& working) noexcept {
  return working.binary_output ? stream_mode::write_binary : stream_mode::write_text;
}

}  // namespace kelvor
