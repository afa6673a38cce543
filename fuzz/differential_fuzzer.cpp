// libFuzzer target: the fast reformatter, and the threaded conversion of a
// whole stream, against the literal reference.
//
// Arbitrary bytes, settings, header states, stream modes, buffer sizes,
// short reads and faults go through format_stream and reference::format_stream
// (or format_record and reference::format_record); every observable outcome
// must be the same: the bytes written, the count, the result, both streams'
// error numbers, and what is left to read in the input afterwards (all but
// the last for the threaded conversion, which reads ahead). Tiny parts put
// cuts at every kind of place. How the input's first bytes choose the run:
// differential_run.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "differential_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace kelvor::fuzzing;
  const std::string failure = check(choose(bytes, size));
  if (!failure.empty()) {
    std::fputs(failure.c_str(), stderr);
    std::abort();
  }
  return 0;
}
