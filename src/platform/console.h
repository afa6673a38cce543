// The console as the tool's logic sees it: two text sinks, the standard
// output (settings report, progress lines) and the error stream (messages,
// usage text). Tests pass sinks of their own and read what was said.
#pragma once

#include <string_view>

namespace kelvor {

class text_sink {
 public:
  virtual ~text_sink() = default;
  virtual void write(std::string_view text) = 0;
};

struct console {
  text_sink& out;  // standard output
  text_sink& err;  // error stream
};

// The process's own standard output and error stream. Each message is
// written at once, so the two streams interleave in the order they were said.
text_sink& standard_output();
text_sink& standard_error();

}  // namespace kelvor
