#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interrupt.h"
#include "platform/standard_streams.h"

namespace kelvor {

namespace {

// Borrows a standard descriptor: closing the stream leaves it open.
class standard_channel final : public byte_channel {
 public:
  explicit standard_channel(int fd) : fd_(fd) {}

  transfer read(std::span<unsigned char> dest) override {
    if (interrupt_pending()) return {0, EINTR};
    for (;;) {
      const ssize_t n = ::read(fd_, dest.data(), dest.size());
      if (n >= 0) return {static_cast<std::size_t>(n), 0};
      if (errno == EINTR && !interrupt_pending()) continue;
      return {0, errno};
    }
  }

  int write(std::span<const unsigned char> src) override {
    if (interrupt_pending()) return EINTR;
    while (!src.empty()) {
      const ssize_t n = ::write(fd_, src.data(), src.size());
      if (n < 0) {
        if (errno == EINTR && !interrupt_pending()) continue;
        return errno;
      }
      src = src.subspan(static_cast<std::size_t>(n));
    }
    return 0;
  }

  int close() override { return 0; }

 private:
  int fd_;
};

int usable(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return 0;
}

open_result open_standard(int fd, stream_mode mode) {
  if (const int err = usable(fd); err != 0) return {nullptr, err};
  return {std::make_unique<char_stream>(std::make_unique<standard_channel>(fd), mode), 0};
}

}  // namespace

open_result open_standard_input(stream_mode mode) { return open_standard(STDIN_FILENO, mode); }
open_result open_standard_output(stream_mode mode) { return open_standard(STDOUT_FILENO, mode); }

}  // namespace kelvor
