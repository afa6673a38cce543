// Messages are UTF-8 inside the tool. A console shows them through its wide
// output (console_text_windows.h); a file or a pipe gets them in the ANSI
// code page, the bytes it always got for a name that code page spells, with
// '?' for each character it lacks. Bytes that are no UTF-8 go to a file
// or pipe as they are.
#include <windows.h>

#include <algorithm>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/one_writer.h"
#include "platform/windows/console_text_windows.h"

namespace kelvor {

namespace {

using windows::to_wide;
using windows::walk_utf8;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Each stretch of whole UTF-8 characters in the ANSI code page, '?' for
// what it lacks; a byte that starts no character as it is.
std::string ansi_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::wstring part;
  walk_utf8(
      text,
      [&](std::string_view run) {
        to_wide(run, part);  // whole characters: never fails
        const int size = static_cast<int>(part.size());
        const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, part.data(), size,
                                                 nullptr, 0, nullptr, nullptr);
        if (length <= 0) {
          bytes.append(part.size(), '?');
          return;
        }
        const std::size_t at = bytes.size();
        bytes.resize(at + static_cast<std::size_t>(length));
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, part.data(), size, bytes.data() + at,
                              length, nullptr, nullptr);
      },
      [&](char byte) { bytes.push_back(byte); });
  return bytes;
}

void write_bytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    DWORD written = 0;
    // A closed console is no reason to stop converting files.
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

class handle_sink final : public text_sink {
 public:
  explicit handle_sink(DWORD which) : which_(which) {}
  void write(std::string_view text) override {
    const one_writer::turn turn(writer_);
    const HANDLE handle = ::GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    try {
      if (windows::is_console(handle)) {
        (void)windows::write_console(handle, windows::console_text(text));
      } else if (is_ascii(text) || ::GetACP() == CP_UTF8) {
        write_bytes(handle, text);
      } else {
        write_bytes(handle, ansi_text(text));
      }
    } catch (const std::bad_alloc&) {
      write_bytes(handle, text);  // unconverted rather than not at all
    }
  }
  bool is_terminal() const override {
    const HANDLE handle = ::GetStdHandle(which_);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && windows::is_console(handle);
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
