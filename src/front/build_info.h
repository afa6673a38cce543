// The version text and the moment the executable was built.
//
// The date reads like "Dec  2 2026" (eleven characters, the day right-aligned
// in two) and the time like "14:05:09" (eight characters), as the compiler
// supplies them for this one unit.
#pragma once

#include <string_view>

namespace kelvor {

inline constexpr std::string_view version_text = "1.31";

std::string_view build_date() noexcept;
std::string_view build_time() noexcept;

}  // namespace kelvor
