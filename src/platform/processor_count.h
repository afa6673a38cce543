// How many processors this process may use, for the default number of
// threads: the processors of its affinity mask (taskset, cpusets, a
// container's CPU set), bounded on Linux by a CPU quota of its control
// group where one is set (docker --cpus, CI limits). The machine's count
// says nothing of either.
#pragma once

namespace kelvor {

// At least 1 when known; 0 when the system tells nothing.
unsigned usable_processors() noexcept;

}  // namespace kelvor
