// Which vector instructions the record breaker's decided path uses. The
// widest the processor has unless a test asks for another: every choice
// gives the same bytes.
#pragma once

namespace kelvor {

enum class vector_choice {
  widest,
  sse2,
  avx2,  // where the processor lacks it: none
  none,  // no decided path
};

}  // namespace kelvor
