// A text sink that collects everything written, so that a test can give
// the tool's logic a console and then read what was said. Like the
// process's own sinks it checks that one thread writes at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/one_writer.h"

namespace kelvor {

class string_sink final : public text_sink {
 public:
  void write(std::string_view text) override {
    const one_writer::turn turn(writer_);
    text_.append(text);
  }
  const std::string& text() const noexcept { return text_; }
  void clear() noexcept { text_.clear(); }

 private:
  std::string text_;
  one_writer writer_;
};

}  // namespace kelvor
