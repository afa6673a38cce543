#include <atomic>
#include <csignal>
#include <initializer_list>

#include "platform/interrupt.h"

namespace kelvor {

namespace {
// Atomic rather than volatile: the signal may land on a worker thread of a
// threaded conversion while the calling thread tests the flag. A lock-free
// atomic is safe in a handler.
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void record_signal(int signal_number) { record_interrupt(signal_number); }
}  // namespace

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns at once
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored at the start stays ignored: nohup, and the SIGINT
    // of a background job in a shell without job control.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  // A reader of the standard output that goes away (kelvor ... | head) must
  // not kill the run between a rename and its roll-back: the write fails
  // instead, and the console ignores that. Nor must a file-size limit: the
  // write fails with EFBIG and the file is rolled back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

bool interrupt_pending() noexcept { return pending_signal != 0; }
int interrupt_signal() noexcept { return pending_signal; }
void record_interrupt(int signal_number) noexcept { pending_signal = signal_number; }

}  // namespace kelvor
