#include <windows.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/one_writer.h"

namespace kelvor {

namespace {

// Writes bytes as they are: a message or report looks the same whether the
// handle is a console, a pipe or a file.
class handle_sink final : public text_sink {
 public:
  explicit handle_sink(DWORD which) : which_(which) {}
  void write(std::string_view text) override {
    const one_writer::turn turn(writer_);
    const HANDLE handle = ::GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    while (!text.empty()) {
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
      DWORD written = 0;
      // A closed console is no reason to stop converting files.
      if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
      text.remove_prefix(written);
    }
  }

 private:
  DWORD which_;
  one_writer writer_;
};

}  // namespace

text_sink& standard_output() {
  static handle_sink sink(STD_OUTPUT_HANDLE);
  return sink;
}

text_sink& standard_error() {
  static handle_sink sink(STD_ERROR_HANDLE);
  return sink;
}

}  // namespace kelvor
