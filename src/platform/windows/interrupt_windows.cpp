#include <windows.h>

#include <csignal>

#include "platform/interrupt.h"

namespace kelvor {

namespace {

volatile LONG pending_signal = 0;

// Runs on a thread of the system's own. Ctrl-C and Ctrl-Break only raise
// the flag; the update notices it at its next buffer and rolls back. For a
// closing console or a shutdown the process ends as soon as the handler
// returns, so the handler waits: the run finishes its roll-back and exits,
// which ends this thread too (the system's own time limit still applies).
// A logoff is sent to every console process, whichever user leaves: a run
// started by a service must not stop for it.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      record_interrupt(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      record_interrupt(SIGBREAK);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      record_interrupt(SIGTERM);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void install_interrupt_handlers() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupt_pending() noexcept { return pending_signal != 0; }
int interrupt_signal() noexcept { return static_cast<int>(pending_signal); }
void record_interrupt(int signal_number) noexcept {
  ::InterlockedExchange(&pending_signal, signal_number);
}

}  // namespace kelvor
