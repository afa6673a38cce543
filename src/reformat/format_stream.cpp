#include "reformat/format_stream.h"

namespace kelvor {

// Placeholder until the scanner lands: copies the input unchanged.
int format_stream(char_stream& input, char_stream* output, const run_settings&,
                  std::uint64_t* line_count) {
  std::uint64_t lines = 0;
  int c;
  bool partial = false;
  while ((c = input.get()) >= 0) {
    if (output && output->put(c) != c) return -1;
    partial = c != '\n';
    if (c == '\n') ++lines;
  }
  if (partial) ++lines;
  if (line_count) *line_count = lines;
  return input.error() ? 1 : 0;
}

}  // namespace kelvor
