// Floors of the record pass's design, measured on the benchmark corpus: how
// fast the steps it cannot do without run when they do nothing else. The
// pass finds the bytes that matter 64 at a time, takes them one by one,
// copies the runs between them and chooses a step for each; each floor
// adds one of those, so that the figures show which of them bounds the
// whole. Two other ways of choosing are measured beside it: looking the
// step up in a table instead of jumping to it, and one step for every byte
// with no jump at all. None of this is kelvor's code: the work per step is
// the least a step of its kind could do, not what the rules ask.
#pragma once

#include <string>

namespace kelvor::bench {

// Registers floor/find, floor/visit, floor/visit_copy, floor/dispatch,
// floor/shaped and floor/byte_loop over `corpus`, which must outlive the
// benchmarks.
void register_design_floors(const std::string& corpus);

// Registers the floors of the pattern designs (pattern_floor.cpp): floor/patterns,
// floor/pattern_visit_copy, floor/pattern_shaped (each /sse2 and, where the
// processor has it, /avx2) and floor/two_phase/avx2.
void register_pattern_floors(const std::string& corpus);

// Registers the floors of the design that decides every break of a block at
// once (break_floor.cpp): floor/breaks/find, /count and /write, each /sse2
// and, where the processor has it, /avx2.
void register_break_floors(const std::string& corpus);

}  // namespace kelvor::bench
