/*
 * Gives the process its two console sinks, each a function-local static over a standard descriptor
 * that it never closes and whose writes take a one_writer turn.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/one_writer.h"

namespace kelvor {

namespace {

class fd_sink final : public text_sink {
 public:
  explicit fd_sink(int fd) : fd_(fd) {}
  void write(std::string_view text) override {
    const one_writer::turn turn(writer_);
    // A write may take only part of the text, so the rest goes round again; after EINTR nothing
    // has been removed.
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // a closed console is no reason to stop converting files
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  bool is_terminal() const override { return ::isatty(fd_) == 1; }

 private:
  int fd_;
  one_writer writer_;
};

}  // namespace

text_sink& standard_output() {
  static fd_sink sink(STDOUT_FILENO);
  return sink;
}

text_sink& standard_error() {
  static fd_sink sink(STDERR_FILENO);
  return sink;
}

}  // namespace kelvor
