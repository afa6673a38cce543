// The conversion of keywords between %X% and &X& that -u asks for: a run
// setting of its own, so that the reformatter can take it without the rest
// of the run's settings.
#pragma once

namespace kelvor {

// The digit given with -u is the value.
enum class keyword_conversion : int {
  off = -1,
  to_percent = 0,    // &X& becomes %X%
  to_ampersand = 1,  // %X% becomes &X&
};

}  // namespace kelvor
