#include "platform/process_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvor {

void keep_freed_memory_for_reuse() noexcept {
#if defined(__GLIBC__)
  // The top of the heap goes back only past 64 MiB, not at every file's
  // end; blocks of the default mapping size still go straight back.
  (void)::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace kelvor
