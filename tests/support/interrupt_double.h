// Raises and clears the interrupt flag without a real signal, through the
// same entry the handlers use, so a test can interrupt an update at an
// exact call.
#pragma once

#include "platform/interrupt.h"

namespace kelvor {

inline void raise_interrupt_for_test(int signal_number) noexcept { record_interrupt(signal_number); }
inline void clear_interrupt_for_test() noexcept { record_interrupt(0); }

}  // namespace kelvor
