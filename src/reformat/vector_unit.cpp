#include "reformat/vector_unit.h"

namespace kelvor {

namespace {

bool has_avx2() noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  // Also true only where the system saves the wide registers.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

vector_unit vector_unit_to_run(vector_unit asked) noexcept {
  if (asked == vector_unit::baseline) return vector_unit::baseline;
  return has_avx2() ? vector_unit::avx2 : vector_unit::baseline;
}

}  // namespace kelvor
