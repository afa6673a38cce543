#include "platform/windows/sort_weight_windows.h"

#include <windows.h>

namespace kelvor::windows {

namespace {

// The characters outside the ANSI code page come after its byte strings,
// which take at most 32 bits.
constexpr std::uint64_t outside_code_page = std::uint64_t{1} << 32;

char32_t ascii_folded(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int utf16_of(char32_t c, wchar_t (&units)[2]) {
  if (c < 0x10000) {
    units[0] = static_cast<wchar_t>(c);
    return 1;
  }
  units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
  units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  return 2;
}

char32_t upper_case(char32_t c, const wchar_t (&units)[2], int count) {
  if (count != 1 || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t upper[2];
  if (::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, units, 1, upper, 2) != 1) return c;
  return static_cast<char16_t>(upper[0]);
}

}  // namespace

sort_weight ansi_sort_weight(char32_t c) noexcept { return code_page_sort_weight(c, ::GetACP()); }

sort_weight code_page_sort_weight(char32_t c, unsigned code_page) noexcept {
  // The bytes left-aligned: a lead byte's weight is above every single
  // byte before it and below every one after it, as in the byte order.
  if (c < 0x80) return {std::uint64_t{ascii_folded(c)} << 24, std::uint64_t{c} << 24};
  // UTF-8's byte order is the order of the code points, all above ASCII's.
  if (code_page == CP_UTF8) return {0x80000000u + c, 0x80000000u + c};
  wchar_t units[2];
  const int count = utf16_of(c, units);
  char bytes[8];
  BOOL defaulted = FALSE;
  const int length = ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                           sizeof bytes, nullptr, &defaulted);
  if (length > 0 && length <= 4 && !defaulted) {
    // A trail byte in 'A'-'Z' is taken as 'a'-'z' too, as in the byte order.
    sort_weight weight;
    for (int i = 0; i < 4; ++i) {
      const char32_t byte = i < length ? static_cast<unsigned char>(bytes[i]) : 0u;
      weight.folded = (weight.folded << 8) | ascii_folded(byte);
      weight.plain = (weight.plain << 8) | byte;
    }
    return weight;
  }
  return {outside_code_page + upper_case(c, units, count), outside_code_page + c};
}

}  // namespace kelvor::windows
