/*
 * Prepares and runs one filter conversion: the working settings are settled first, with a counting
 * pass over the data where they need it, then a fresh stream is formatted to the output. The
 * second step dereferences the stream, so it may follow only when `failed` is none.
 */
#include "check/filter_conversion.h"

#include "reformat/format_stream.h"
#include "run/file_settings.h"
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
  if (needs_pre_scan(input.working)) {
    if (!open()) return input;
    const int counted = pre_scan(*input.stream, input.working);
    // The counting stream is dropped before the source is opened again for the conversion.
    input.stream.reset();
    if (counted != 0) {
      input.failed = filter_step::read_input;
      return input;
    }
  }
  // The result can be ignored, because a failed open has already been noted in `input`.
  open();
  return input;
}

filter_faults convert_filter_input(filter_input& input, char_stream& output) {
  format_stream(*input.stream, &output, reformat_settings_of(input.working), nullptr);
  filter_faults faults;
  faults.write_failed = output.error() || output.close() != 0;
  // A read that fails looks like an early end of the data, so the indicator is asked afterwards.
  faults.read_failed = input.stream->error();
  return faults;
}

}  // namespace kelvor
