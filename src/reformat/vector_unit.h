// Which vector instructions the reformatter's fast pass finds its stops
// with. The baseline (SSE2 on x86, bytes one by one elsewhere) runs on every
// processor the program is built for; AVX2 is taken only where the processor
// has it. Every unit gives the same bytes: only the speed differs.
#pragma once

namespace kelvor {

enum class vector_unit {
  best_available,  // AVX2 where the processor has it, else the baseline
  baseline,
  avx2,
};

// The unit that runs for `asked` on this processor: best_available resolved,
// and AVX2 asked of a processor without it taken as the baseline. Reads the
// processor's feature bits only; safe on any thread.
vector_unit vector_unit_to_run(vector_unit asked) noexcept;

}  // namespace kelvor
