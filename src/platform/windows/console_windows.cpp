// Messages are UTF-8 inside the tool. A console shows them through its wide
// output, every name as Explorer shows it; a file or a pipe gets them in
// the ANSI code page, as the ANSI programs before wrote them, with '?' for
// each character that code page lacks. Bytes that are no UTF-8 (a line
// quoted from a settings file in another encoding) go to a file or pipe as
// they are, and to a console in its own code page, as bytes written to it
// always were.
#include <windows.h>

#include <algorithm>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/windows/wide_names.h"

namespace kelvor {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Calls `run(text)` for each stretch of whole UTF-8 characters and
// `stray(byte)` for each byte that starts none.
template <typename Run, typename Stray>
void walk_utf8(std::string_view text, Run run, Stray stray) {
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = windows::utf8_character_length(text, pos);
    if (length != 0) {
      pos += length;
      continue;
    }
    if (pos > start) run(text.substr(start, pos - start));
    stray(text[pos]);
    start = ++pos;
  }
  if (pos > start) run(text.substr(start, pos - start));
}

std::wstring console_text(std::string_view text) {
  std::wstring wide;
  const UINT code_page = ::GetConsoleOutputCP();
  walk_utf8(
      text,
      [&](std::string_view run) {
        std::wstring part;
        windows::to_wide(run, part);  // whole characters: never fails
        wide += part;
      },
      [&](char byte) {
        wchar_t unit = L'?';
        if (::MultiByteToWideChar(code_page, 0, &byte, 1, &unit, 1) != 1) unit = L'?';
        wide.push_back(unit);
      });
  return wide;
}

std::string ansi_text(std::string_view text) {
  std::string bytes;
  walk_utf8(
      text,
      [&](std::string_view run) {
        std::wstring part;
        windows::to_wide(run, part);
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

void write_console(HANDLE handle, std::wstring_view text) {
  while (!text.empty()) {
    // Consoles take modest writes only.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
    DWORD written = 0;
    if (!::WriteConsoleW(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

class handle_sink final : public text_sink {
 public:
  explicit handle_sink(DWORD which) : which_(which) {}
  void write(std::string_view text) override {
    const HANDLE handle = ::GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    try {
      DWORD mode = 0;
      if (::GetConsoleMode(handle, &mode)) {
        write_console(handle, console_text(text));
      } else if (is_ascii(text) || ::GetACP() == CP_UTF8) {
        write_bytes(handle, text);
      } else {
        write_bytes(handle, ansi_text(text));
      }
    } catch (const std::bad_alloc&) {
      write_bytes(handle, text);  // unconverted rather than not at all
    }
  }

 private:
  DWORD which_;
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
