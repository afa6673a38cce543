#include "platform/thread_signals.h"

namespace kelvor {

// No signals to hold back: Ctrl-C comes to a thread of the system's own.
interrupts_held_back::interrupts_held_back() noexcept : saved_{} {}

interrupts_held_back::~interrupts_held_back() = default;

}  // namespace kelvor
