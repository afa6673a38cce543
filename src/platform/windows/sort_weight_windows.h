// The order of expanded names on Windows (platform/host_arguments_order.h).
// A character the ANSI code page holds weighs its bytes there, with 'A'-'Z'
// taken as 'a'-'z', so names that code page can spell keep the order of
// their ANSI bytes. Every other character comes after all of those, by its
// code point, and upper and lower case alike: folded to upper case by the
// system's invariant mapping (LCMapStringW, LOCALE_INVARIANT). With the
// UTF-8 code page every character is in it, and the order is that of the
// code points. Internal to src/platform/windows.
#pragma once

#include "platform/host_arguments_order.h"

namespace kelvor::windows {

sort_weight ansi_sort_weight(char32_t character) noexcept;

// The same for the code page `code_page` in place of the ANSI one.
sort_weight code_page_sort_weight(char32_t character, unsigned code_page) noexcept;

}  // namespace kelvor::windows
