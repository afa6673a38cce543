/*
 * Puts a pending signal above any status: signal 2 gives 130.
 */
#include "run/exit_status.h"

#include "platform/interrupt.h"

namespace kelvor {

int run_exit_status(int value) noexcept {
  return interrupt_pending() ? 128 + interrupt_signal() : value;
}

}  // namespace kelvor
