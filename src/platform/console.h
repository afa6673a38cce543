// The console as the tool's logic sees it: two text sinks, the standard
// output (settings report, progress lines) and the error stream (messages,
// usage text). Tests pass sinks of their own and read what was said.
//
// Threads: one thread writes a console at a time, and another takes over
// only once that one's writes have ended and are ordered before its own (a
// join, a wait for the workers), so every text comes out whole and in the
// order it was said. A batch whose updates run on workers holds what they
// say (batch/message_record.h) and lets a worker write through only while
// no other thread writes. The process's own sinks check it in checked
// builds (platform/one_writer.h).
#pragma once

#include <string_view>

namespace kelvor {

class text_sink {
 public:
  virtual ~text_sink() = default;
  virtual void write(std::string_view text) = 0;
  // Whether it is a terminal (on Windows a console), where a line can be
  // rewritten in place.
  virtual bool is_terminal() const { return false; }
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
