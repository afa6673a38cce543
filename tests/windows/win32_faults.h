// Faults planted in the table of Win32 calls (platform/windows/win32_calls.h):
// any entry made to fail at any occurrence with any error code, while the
// object that planted it lives. Calls are counted from the planting on.
// The tests that plant faults run on one thread.
#pragma once

#include <windows.h>

#include <type_traits>

#include "platform/windows/win32_calls.h"

namespace kelvor::testing {

using windows::system_calls;
using windows::win32_calls;

// What one entry does while a fault is planted in it.
template <auto entry>
struct planted;

template <typename R, typename... A, R (*win32_calls::*entry)(A...)>
struct planted<entry> {
  static inline R (*real)(A...) = nullptr;
  static inline unsigned seen = 0;
  static inline unsigned fail_at = 0;  // the occurrence that fails, from 1; 0: none
  static inline DWORD code = 0;
  static inline R failed{};
  // The call is made and then reported failed, as a close that releases
  // the handle and reports a write-back error does.
  static inline bool after_the_call = false;

  static R call(A... arguments) {
    ++seen;
    if (seen != fail_at) return real(arguments...);
    if (after_the_call) (void)real(arguments...);
    ::SetLastError(code);
    return failed;
  }
};

// Makes the `at`-th call of `entry` from now on fail with `code` and give
// `failed` (0: count the calls only); puts the system's function back when
// it goes.
template <auto entry>
class call_fault {
 public:
  using state = planted<entry>;
  using result = decltype(state::failed);

  call_fault(unsigned at, DWORD code, result failed, bool after_the_call = false) {
    state::real = system_calls.*entry;
    state::seen = 0;
    state::fail_at = at;
    state::code = code;
    state::failed = failed;
    state::after_the_call = after_the_call;
    system_calls.*entry = &state::call;
  }
  ~call_fault() { system_calls.*entry = state::real; }
  call_fault(const call_fault&) = delete;
  call_fault& operator=(const call_fault&) = delete;

  unsigned seen() const { return state::seen; }
};

// Puts the whole table back as it was when it goes: for tests that set
// entries of their own.
class calls_restored {
 public:
  calls_restored() : saved_(system_calls) {}
  ~calls_restored() { system_calls = saved_; }
  calls_restored(const calls_restored&) = delete;
  calls_restored& operator=(const calls_restored&) = delete;

 private:
  win32_calls saved_;
};

}  // namespace kelvor::testing
