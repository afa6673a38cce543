// Opens an entry of a directory held open, again after a signal that the
// run does not take as an interrupt. Internal to src/platform/posix.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/interrupt.h"
#include "platform/posix/system_calls.h"

namespace kelvor::posix {

inline int open_at(int dir_fd, const char* leaf, int flags, mode_t bits = 0) {
  int fd;
  do {
    fd = system_calls.openat(dir_fd, leaf, flags | O_CLOEXEC, bits);
  } while (fd < 0 && errno == EINTR && !interrupt_pending());
  return fd;
}

}  // namespace kelvor::posix
