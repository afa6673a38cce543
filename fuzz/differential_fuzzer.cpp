// libFuzzer target: the fast reformatter against the literal reference.
//
// Arbitrary bytes, settings, header states, stream modes, buffer sizes,
// short reads and faults go through format_stream and reference::format_stream
// (or format_record and reference::format_record); every observable outcome
// must be the same: the bytes written, the count, the result, both streams'
// error numbers, and what is left to read in the input afterwards. How the
// input's first bytes choose the run: differential_run.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "differential_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace kelvor::fuzzing;
  const run_choice c = choose(bytes, size);
  const outcome fast = run(c, implementation::fast);
  const outcome reference = run(c, implementation::reference);
  if (const char* property = first_difference(fast, reference)) {
    std::fprintf(stderr, "fast path differs from the reference: %s\n%s", property,
                 describe(c, fast, reference).c_str());
    std::abort();
  }
  return 0;
}
