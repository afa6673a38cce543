#include "reformat/format_record.h"

namespace kelvor {

// Placeholder until the record breaker lands: copies the record unchanged.
int format_record(char_stream& input, char_stream* output, const run_settings&, int,
                  std::uint64_t& record_count) {
  record_count = 0;
  int c;
  while ((c = input.get()) >= 0) {
    if (output && output->put(c) != c) return -1;
    if (c == '\n') {
      ++record_count;
      return input.get();
    }
  }
  return -1;
}

}  // namespace kelvor
