// Invariants of the reformatter that its code guarantees by construction:
// checked builds (debug, sanitizers, fuzzing) test them and abort with a
// message on a violation; release builds pay nothing for them.
#pragma once

namespace kelvor {

#if defined(KELVOR_CHECKED) && KELVOR_CHECKED
inline constexpr bool checked_build = true;
#else
inline constexpr bool checked_build = false;
#endif

// Prints "kelvor: internal error: <what>" on standard error and aborts.
[[noreturn]] void invariant_violated(const char* what) noexcept;

inline void check_invariant(bool holds, const char* what) noexcept {
  if constexpr (checked_build) {
    if (!holds) invariant_violated(what);
  }
}

}  // namespace kelvor
