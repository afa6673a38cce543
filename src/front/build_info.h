// The version text and the moment the executable was built.
//
// version_text comes from the build's project version. The date reads like
// "Dec  2 2026" (eleven characters, the day right-aligned in two) and the
// time like "14:05:09" (eight characters, UTC): the time of the last commit,
// or SOURCE_DATE_EPOCH when the build is given one, so that two builds of
// one commit give the same bytes.
#pragma once

#include <string_view>

#include "front/version.h"  // generated: version_text

namespace kelvor {

std::string_view build_date() noexcept;
std::string_view build_time() noexcept;

}  // namespace kelvor
