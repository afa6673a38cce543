/*
 * Takes the count from the affinity mask, or from the online processors when the mask tells
 * nothing, and on Linux lowers it to the control group's quota.
 */
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/posix/cpu_quota.h"
#include "platform/processor_count.h"
#include "platform/posix/system_calls.h"

namespace kelvor {

using posix::system_calls;

namespace {

unsigned affinity_processors() noexcept {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (system_calls.sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const long online = system_calls.sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

}  // namespace

unsigned usable_processors() noexcept {
  const unsigned processors = affinity_processors();
#if defined(__linux__)
  try {
    if (const auto quota = posix::cgroup_cpu_quota()) {
      // A mask of 8 and a quota of 2 give 2. With an unknown count of 0 the minimum would be 0
      // too, so the quota answers alone.
      return processors == 0 ? *quota : std::min(processors, *quota);
    }
  } catch (const std::bad_alloc&) {
    // The quota's files cannot be read without memory: the mask stands.
  }
#endif
  return processors;
}

}  // namespace kelvor
