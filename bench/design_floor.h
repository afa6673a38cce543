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

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace kelvor::bench {

// Registers floor/find, floor/visit, floor/visit_copy, floor/dispatch,
// floor/shaped and floor/byte_loop over `corpus`, which must outlive the
// benchmarks.
void register_design_floors(const std::string& corpus);

// What every floor reports: `size` bytes of input an iteration, as bytes
// processed and as MB/s (10^6 bytes a second), the only counter, so that the
// CSV of all rows has the same columns.
void count_input(benchmark::State& state, std::size_t size);

// Registers `run` over `corpus` as the benchmark `name`, in milliseconds of
// real time, as every floor is.
template <typename floor_run>
void register_floor(const char* name, floor_run run, const std::string& corpus) {
  benchmark::RegisterBenchmark(name, run, &corpus)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Registers the floors of the pattern designs (pattern_floor.cpp): floor/patterns,
// floor/pattern_visit_copy, floor/pattern_shaped (each /sse2 and, where the
// processor has it, /avx2).
void register_pattern_floors(const std::string& corpus);

// Registers the floors of the design that decides every break of a block at
// once (break_floor.cpp): floor/breaks/find, /count, /copy and /write, each /sse2
// and, where the processor has it, /avx2.
void register_break_floors(const std::string& corpus);

}  // namespace kelvor::bench
