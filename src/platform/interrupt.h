// The interrupt flag that a termination signal raises during a run.
//
// The handler only records the signal; the update notices it where a stream
// refills or writes out its buffer, fails the file, rolls it back and ends
// the run with 128 + the signal number. A signal that comes once the new
// file is complete and durable leaves it converted and only ends the run.
#pragma once

namespace kelvor {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (a console control
// handler on Windows); a signal that the process was started with ignored
// (nohup) stays ignored. On POSIX it also ignores SIGPIPE and SIGXFSZ, so a
// closed standard output or a file-size limit makes writes fail instead of
// ending the process mid-update.
void install_interrupt_handlers();

// True once a termination signal has arrived.
bool interrupt_pending() noexcept;

// The signal number that arrived, 0 when none.
int interrupt_signal() noexcept;

// Records that signal_number arrived (0: none): what the handlers do, and
// the one way to the flag, so a test can raise it without a real signal.
void record_interrupt(int signal_number) noexcept;

}  // namespace kelvor
