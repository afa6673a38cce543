#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "front/number_text.h"

namespace kelvor {
namespace {

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

TEST(ReadNumber, FollowsTheLeadingNumberRule) {
  struct number_case {
    std::string_view text;
    std::int32_t value;
  };
  const number_case cases[] = {
      {"40", 40},
      {"0040", 40},
      {"+40", 40},
      {"-3", -3},
      {" \t\n\v\f\r40", 40},  // every white space character is skipped
      {"40x", 40},            // text after the digits is ignored
      {"4 0", 4},
      {"", 0},
      {"x", 0},
      {"+", 0},
      {"+-4", 0},  // one sign only
      {"- 4", 0},  // no white space after the sign
      {"\xb3\x34", 0},
      {"2147483647", int32_max},
      {"-2147483648", int32_min},
      {"2147483648", int32_max},
      {"99999999999", int32_max},
      {"-99999999999", int32_min},
      {"000000000000000000000000000000007", 7},
      {"184467440737095516170", int32_max},  // beyond 64 bits too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_number(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kelvor
