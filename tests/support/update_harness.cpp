/*
 * Runs the converter for tests in two ways: as a whole file loop over the given file system with
 * the console captured in strings, and as a direct conversion from memory to memory. Both apply
 * the hook presets to their own copy of the settings first, so the bytes of the second can serve
 * as the expected contents for the first.
 */
#include "support/update_harness.h"

#include <cctype>

#include "settings/hook_presets.h"
#include "support/memory_stream.h"
#include "support/string_sink.h"
#include "reformat/format_stream.h"
#include "batch/file_loop.h"

namespace kelvor::testing {

loop_outcome run_loop(file_system& fs, const std::vector<std::string>& arguments,
                      run_settings settings) {
  apply_hook_presets(settings);
  std::vector<std::string> all{"kelvor"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  string_sink out;
  string_sink err;
  console con{out, err};
  loop_outcome outcome;
  outcome.status = run_file_loop(all, settings, con, fs, &outcome.tally);
  outcome.out = out.text();
  outcome.err = err.text();
  return outcome;
}

std::string case_name(std::string_view label) {
  std::string name;
  for (const char c : label) {
    // The cast matters because isalnum is undefined for a negative char. A label such as "a
    // roll-back" becomes "a_roll_back".
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

std::string converted(const std::string& input, run_settings settings) {
  apply_hook_presets(settings);
  auto in = make_memory_reader(input, stream_mode::read_text);
  std::string bytes;
  auto out = make_memory_writer(
      bytes, settings.binary_output ? stream_mode::write_binary : stream_mode::write_text);
  format_stream(*in, out.get(),
                {settings.break_at_length, settings.max_length, settings.break_at_fields,
                 settings.break_keywords, settings.keyword_mode},
                nullptr);
  out->close();
  return bytes;
}

}  // namespace kelvor::testing
