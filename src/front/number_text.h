// Reads the number given after the letter of -l and -u.
//
// Leading white space is skipped, then one optional sign, then decimal digits
// up to the first other character; whatever follows is ignored. Text without
// digits reads as 0. A value beyond the signed 32-bit range saturates to the
// nearest limit, so a huge length stays a length and a huge -u value stays
// out of range.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvor {

std::int32_t read_number(std::string_view text) noexcept;

}  // namespace kelvor
