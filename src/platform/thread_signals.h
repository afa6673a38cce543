// Keeps the interrupt signals (interrupt.h: SIGINT, SIGTERM, SIGHUP) off
// the threads that a pool starts, so the main thread takes them: a
// blocking call of the main thread then ends with EINTR and the run
// notices at once, where a worker would have taken the signal unseen.
//
// While an interrupts_held_back lives, the signals are blocked on the
// thread that made it, and a thread started meanwhile inherits the block
// for its whole life; the end of the object restores the thread's mask. A
// signal that arrives meanwhile waits and is taken then.
//
// Windows has no such signals: its console control handler runs on a
// thread of its own, so there is nothing to hold back there.
#pragma once

#include <cstddef>

namespace kelvor {

class interrupts_held_back {
 public:
  interrupts_held_back() noexcept;
  ~interrupts_held_back();
  interrupts_held_back(const interrupts_held_back&) = delete;
  interrupts_held_back& operator=(const interrupts_held_back&) = delete;

 private:
  // The thread's mask before, in the system's own form.
  alignas(8) unsigned char saved_[128];
  bool held_ = false;
};

}  // namespace kelvor
