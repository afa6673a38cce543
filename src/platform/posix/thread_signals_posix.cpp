/*
 * Blocks three signals in the constructor and puts the earlier mask back in the destructor. Both
 * act on the calling thread's mask, so the object must end on the thread that made it.
 */
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <initializer_list>

#include "platform/thread_signals.h"

namespace kelvor {

static_assert(sizeof(sigset_t) <= 128, "the saved mask must fit");

interrupts_held_back::interrupts_held_back() noexcept {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal_number);
  sigset_t before;
  held_ = ::pthread_sigmask(SIG_BLOCK, &interrupts, &before) == 0;
  if (held_) std::memcpy(saved_, &before, sizeof before);
}

interrupts_held_back::~interrupts_held_back() {
  // When blocking failed, saved_ was never filled and holds no mask to restore.
  if (!held_) return;
  sigset_t before;
  std::memcpy(&before, saved_, sizeof before);
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace kelvor
