// The error number of the system call that just failed, for the POSIX
// file code. Any thread.
#pragma once

#include <cerrno>

namespace kelvor::posix {

// errno, or EIO where a failed call left none: a failure never reads as
// success.
inline int last_error() noexcept { return errno != 0 ? errno : EIO; }

}  // namespace kelvor::posix
