#include "front/number_text.h"

#include <limits>

namespace kelvor {

namespace {

bool is_number_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t read_number(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size() && is_number_space(text[at])) ++at;

  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }

  // The magnitude stops growing one past the largest positive value: that is
  // enough to tell every saturated case and to hold the most negative value.
  constexpr std::int64_t magnitude_cap =
      std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    if (magnitude < magnitude_cap) {
      magnitude = magnitude * 10 + (text[at] - '0');
      if (magnitude > magnitude_cap) magnitude = magnitude_cap;
    }
  }

  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace kelvor
