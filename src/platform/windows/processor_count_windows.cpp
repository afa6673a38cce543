/*
 * Counts the processors this process may run on: the bits set in its affinity mask (0b1011 gives
 * 3), or the system's processor count when the mask cannot be read or is zero.
 */
#include <windows.h>

#include <bit>
#include <cstdint>

#include "platform/processor_count.h"
#include "platform/windows/win32_calls.h"

namespace kelvor {

unsigned usable_processors() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (windows::system_calls.get_process_affinity_mask(GetCurrentProcess(), &process_mask,
                                                      &system_mask) != 0 &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process_mask)));
  }
  SYSTEM_INFO info;
  windows::system_calls.get_system_info(&info);
  return static_cast<unsigned>(info.dwNumberOfProcessors);
}

}  // namespace kelvor
