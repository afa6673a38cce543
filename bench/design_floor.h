// Floors of the record pass's design, measured on the benchmark corpus: how
// fast the steps it cannot do without run when they do nothing else. The
// pass finds the bytes that matter 64 at a time, takes them one by one,
// copies the runs between them and chooses a step for each; each floor
// below adds one of those, so the note on speed can say which of them
// bounds the whole. None of this is kelvor's code: the work per step is the
// least a step of its kind could do, not what the rules ask.
#pragma once

#include <string>

namespace kelvor::bench {

// Registers floor/find, floor/visit, floor/visit_copy, floor/dispatch and
// floor/byte_loop over `corpus`, which must outlive the benchmarks.
void register_design_floors(const std::string& corpus);

}  // namespace kelvor::bench
