/*
 * Feeds a string to format_record or format_stream through memory streams and gathers what came
 * out in one struct. In counting mode the formatter gets a null output, though the writer is still
 * made and closed, so both modes run the same steps. Closing must succeed in either mode.
 */
#include "reformat_harness.h"

#include <gtest/gtest.h>

#include "support/memory_stream.h"
#include "reformat/format_record.h"
#include "reformat/format_stream.h"

namespace kelvor::testing_support {

namespace {

std::string drain(char_stream& in) {
  std::string rest;
  for (int c; (c = in.get()) >= 0;) rest.push_back(static_cast<char>(c));
  return rest;
}

}  // namespace

record_run run_record(std::string_view input, const reformat_settings& settings, header_state header,
                      bool writing) {
  record_run run;
  auto in = make_memory_reader(std::string(input));
  auto out = make_memory_writer(run.output);
  char_stream* output = writing ? out.get() : nullptr;
  EXPECT_EQ(in->get(), '1') << "a record input starts with its '1'";
  if (output != nullptr) {
    EXPECT_EQ(output->put('1'), '1');
  }
  run.count = 12345;  // format_record must set it, not add to it
  // Cleared right before the call, so the paths read after it belong to this record alone.
  reset_record_paths();
  run.result = format_record(*in, output, settings, header, run.count);
  run.paths = record_paths_taken();
  run.rest = drain(*in);
  EXPECT_EQ(out->close(), 0);
  return run;
}

stream_run run_stream(std::string_view input, const reformat_settings& settings, bool writing) {
  stream_run run;
  auto in = make_memory_reader(std::string(input));
  auto out = make_memory_writer(run.output);
  run.count = 12345;
  run.result = format_stream(*in, writing ? out.get() : nullptr, settings, &run.count);
  EXPECT_EQ(out->close(), 0);
  return run;
}

std::uint64_t lines_in(std::string_view text) {
  std::uint64_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1U : 0U;
  // "a\nb" has one line feed and gives 2, "a\n" gives 1, and an empty text gives 0.
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

}  // namespace kelvor::testing_support
