/*
 * Makes a temporary file that is reached only through its descriptor, and reads and writes it at
 * explicit offsets. Creation first asks for a file without a name and otherwise makes a named one
 * and unlinks it; either way the descriptor passes to an object that closes it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/temp_file.h"
#include "platform/posix/system_calls.h"

namespace kelvor {

using posix::system_calls;

namespace {

class posix_temp_file final : public temp_file {
 public:
  explicit posix_temp_file(int fd) : fd_(fd) {}
  ~posix_temp_file() override { system_calls.close(fd_); }
  posix_temp_file(const posix_temp_file&) = delete;
  posix_temp_file& operator=(const posix_temp_file&) = delete;

  int write_at(std::uint64_t offset, std::span<const unsigned char> src) override {
    while (!src.empty()) {
      const ssize_t n =
          system_calls.pwrite(fd_, src.data(), src.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // A write may take only part: if 60 of 100 bytes at offset 4096 go, the next call writes the
      // other 40 at 4156.
      src = src.subspan(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return 0;
  }

  byte_channel::transfer read_at(std::uint64_t offset, std::span<unsigned char> dest) override {
    for (;;) {
      const ssize_t n =
          system_calls.pread(fd_, dest.data(), dest.size(), static_cast<off_t>(offset));
      // A short count goes to the caller as it is; only an interrupted read is tried again.
      if (n >= 0) return {static_cast<std::size_t>(n), 0};
      if (errno != EINTR) return {0, errno};
    }
  }

 private:
  int fd_;
};

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the template below would name a file in the root
  // directory.
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

temp_file_result create_temp_file() {
  const std::string dir = temp_directory();
#ifdef O_TMPFILE
  // A file that never has a name: nothing to remove, whatever ends the run.
  const int anonymous = system_calls.open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (anonymous >= 0) return {std::make_unique<posix_temp_file>(anonymous), 0};
#endif
  // Reached also when the file system or the kernel refuses O_TMPFILE. mkstemp writes the final
  // name over the X's, so the string must be writable.
  std::string name = dir + "/kelvor.XXXXXX";
  const int fd = system_calls.mkstemp(name.data());
  if (fd < 0) return {nullptr, errno};
  // Unlinked at once: the data lives on in the open descriptor only.
  system_calls.unlink(name.c_str());
  system_calls.close_on_exec(fd);
  return {std::make_unique<posix_temp_file>(fd), 0};
}

}  // namespace kelvor
