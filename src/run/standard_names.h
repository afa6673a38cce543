// How the standard streams are named: in messages, "<stdin>" and
// "<stdout>"; in the listing and the headers of a diff of the standard
// input, "-", as other tools name it.
#pragma once

#include <string_view>

namespace kelvor {

inline constexpr std::string_view standard_input_shown = "<stdin>";
inline constexpr std::string_view standard_output_shown = "<stdout>";
inline constexpr std::string_view standard_input_listed = "-";

}  // namespace kelvor
