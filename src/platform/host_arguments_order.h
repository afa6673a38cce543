// The order in which the names that one wildcard pattern stands for are
// given, where the start-up expands patterns itself. Names are UTF-8;
// they are compared character by character by the characters' folded
// weights, and names equal in those by the plain weights, so the order is
// total and never depends on the order the directory gave the names in.
#pragma once

#include <cstdint>

namespace kelvor {

struct sort_weight {
  std::uint64_t folded = 0;  // upper and lower case alike
  std::uint64_t plain = 0;   // tells every character apart
};

// The weights of one character (a code point; an unpaired surrogate is
// one too).
using sort_weigher = sort_weight (*)(char32_t character);

}  // namespace kelvor
