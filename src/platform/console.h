// The console as the tool's logic sees it: two text sinks, the standard
// output (settings report, progress lines) and the error stream (messages,
// usage text). Tests pass string sinks and read what was said.
#pragma once

#include <string>
#include <string_view>

namespace kelvor {

class text_sink {
 public:
  virtual ~text_sink() = default;
  virtual void write(std::string_view text) = 0;
};

// Collects everything written, for tests.
class string_sink final : public text_sink {
 public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& text() const noexcept { return text_; }
  void clear() noexcept { text_.clear(); }

 private:
  std::string text_;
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
