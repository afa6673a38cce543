#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_file_stream.h"
#include "platform/standard_streams.h"

namespace kelvor {

namespace {

// The stream owns a duplicate, so closing it leaves the standard
// descriptor to the console and the next open never takes its number.
open_result open_standard(int fd, stream_mode mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {nullptr, errno};
  if (S_ISDIR(st.st_mode)) return {nullptr, EISDIR};
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return {nullptr, errno};
  return {posix::make_file_stream(own, mode), 0};
}

}  // namespace

open_result open_standard_input(stream_mode mode) { return open_standard(STDIN_FILENO, mode); }
open_result open_standard_output(stream_mode mode) { return open_standard(STDOUT_FILENO, mode); }

}  // namespace kelvor
