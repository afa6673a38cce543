// Text for the console's wide output. What the tool writes is UTF-8; a
// console shows it through WriteConsoleW, every name as Explorer shows it.
// Bytes that are no UTF-8 (a file's bytes in another encoding) show as the
// console's own code page shows them, as bytes written to it always did.
// Internal to src/platform/windows.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/windows/wide_names.h"

namespace kelvor::windows {

// Calls `run(part)` for each stretch of whole UTF-8 characters of `text`
// and `stray(byte)` for each byte that starts none, in order.
template <typename Run, typename Stray>
void walk_utf8(std::string_view text, Run run, Stray stray) {
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const std::size_t length = utf8_character_length(text, pos); length != 0) {
      pos += length;
      continue;
    }
    if (pos > start) run(text.substr(start, pos - start));
    stray(text[pos]);
    start = ++pos;
  }
  if (pos > start) run(text.substr(start, pos - start));
}

// Whether `handle` is a console, rather than a file or a pipe.
bool is_console(HANDLE handle) noexcept;

// `text` as the console is to show it. May throw std::bad_alloc only.
std::wstring console_text(std::string_view text);

// Writes all of `text` to the console `handle`: 0 or an error number.
int write_console(HANDLE handle, std::wstring_view text) noexcept;

// How many bytes at the end of `text` begin a UTF-8 character that is not
// complete yet (0 to 3), to be held back until the rest arrives.
std::size_t unfinished_character(std::string_view text) noexcept;

}  // namespace kelvor::windows
