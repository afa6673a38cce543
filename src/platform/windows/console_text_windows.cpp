/*
 * Turns text into UTF-16 and writes it to a console in pieces. console_text passes whole
 * characters through to_wide and stray bytes through the console's output code page, in their
 * original order. unfinished_character measures a split character at the end of a text.
 */
#include "platform/windows/console_text_windows.h"

#include <algorithm>
#include <cerrno>

#include "platform/windows/win32_error.h"

namespace kelvor::windows {

bool is_console(HANDLE handle) noexcept {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != FALSE;
}

std::wstring console_text(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  const UINT code_page = ::GetConsoleOutputCP();
  std::wstring part;
  walk_utf8(
      text,
      [&](std::string_view run) {
        to_wide(run, part);  // whole characters: never fails
        wide += part;
      },
      [&](char byte) {
        wchar_t unit = L'?';
        if (::MultiByteToWideChar(code_page, 0, &byte, 1, &unit, 1) != 1) unit = L'?';
        wide.push_back(unit);
      });
  return wide;
}

int write_console(HANDLE handle, std::wstring_view text) noexcept {
  while (!text.empty()) {
    // Consoles take modest writes only.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
    DWORD written = 0;
    if (!::WriteConsoleW(handle, text.data(), chunk, &written, nullptr)) return last_error_number();
    // A success that wrote nothing would otherwise repeat this loop forever.
    if (written == 0) return EIO;
    text.remove_prefix(written);
  }
  return 0;
}

std::size_t unfinished_character(std::string_view text) noexcept {
  // A UTF-8 character has at most 4 bytes, so an unfinished one has at most 3.
  const std::size_t look = std::min<std::size_t>(text.size(), 3);
  for (std::size_t back = 1; back <= look; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // The lead byte tells the length: for a text ending in E2 82, E2 is found at back 2 and needs
    // 3, so 2 is returned; ending in E2 82 AC, back is 3 and the result 0.
    const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needed > back ? back : 0;
  }
  return 0;
}

}  // namespace kelvor::windows
