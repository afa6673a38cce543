#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/file_stream.h"
#include "platform/interrupt.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/posix_file_stream.h"
#include "platform/posix/posix_flush.h"
#include "platform/posix/system_calls.h"

namespace kelvor {

using posix::system_calls;

namespace {

// How much written output is handed to the write-back at a time.
constexpr off_t write_back_step = 4 * 1024 * 1024;

// Gives the file its final permission bits, fchmod so no umask applies.
class final_bits final : public posix::completion {
 public:
  explicit final_bits(mode_t bits) : bits_(bits) {}
  int complete(int fd) noexcept override { return posix::give_final_bits(fd, bits_); }

 private:
  mode_t bits_;
};

class posix_file_channel final : public byte_channel {
 public:
  // A borrowed descriptor is read with pread from the start and never
  // closed here.
  enum class ownership { owned, borrowed };

  posix_file_channel(int fd, ownership owns,
                     std::unique_ptr<posix::completion> on_complete = nullptr,
                     std::shared_ptr<posix::comparison> compare = nullptr)
      : fd_(fd),
        owned_(owns == ownership::owned),
        on_complete_(std::move(on_complete)),
        compare_(std::move(compare)) {}
  ~posix_file_channel() override { close(); }
  posix_file_channel(const posix_file_channel&) = delete;
  posix_file_channel& operator=(const posix_file_channel&) = delete;

  transfer read(std::span<unsigned char> dest) override {
    // Interrupts are looked at once per buffer, never per character.
    if (interrupt_pending()) return {0, EINTR};
    for (;;) {
      const ssize_t n = owned_ ? system_calls.read(fd_, dest.data(), dest.size())
                               : system_calls.pread(fd_, dest.data(), dest.size(), offset_);
      if (n >= 0) {
        offset_ += n;
        return {static_cast<std::size_t>(n), 0};
      }
      if (errno == EINTR && !interrupt_pending()) continue;
      return {0, errno};
    }
  }

  int write(std::span<const unsigned char> src) override {
    if (interrupt_pending()) {
      write_failed_ = true;
      return EINTR;
    }
    if (compare_) compare_->written(src);
    while (!src.empty()) {
      const ssize_t n = system_calls.write(fd_, src.data(), src.size());
      if (n < 0) {
        if (errno == EINTR && !interrupt_pending()) continue;
        write_failed_ = true;
        return errno;
      }
      src = src.subspan(static_cast<std::size_t>(n));
      written_ += n;
    }
    start_write_back();
    return 0;
  }

  // Given up: neither its completion nor the flushes around it.
  void abandon() noexcept override { on_complete_.reset(); }

  int sync() override {
    if (unchanged()) return 0;  // the old file goes back: nothing to flush
    if (completes_now()) return settle();
    return flush();
  }

  int close() override {
    if (fd_ < 0) return 0;
    const int settled = settle();
    const int fd = fd_;
    fd_ = -1;
    if (!owned_) return settled;
    // After close() fails with EINTR on Linux the descriptor is gone already.
    const int closed = system_calls.close(fd) == 0 || errno == EINTR ? 0 : errno;
    return settled != 0 ? settled : closed;
  }

 private:
  // A file that will be flushed has the write-back of what is written
  // started a few MiB at a time (Linux), so the disk writes while the
  // conversion goes on and the flush at the end finds little left to do.
  // It only starts writing: what is durable, and when, stays the flush's.
  // A file that may yet turn out unchanged is left alone, as it may go.
  void start_write_back() noexcept {
#if defined(__linux__)
    if (!on_complete_ || written_ - write_back_from_ < write_back_step) return;
    if (compare_ && compare_->same_so_far()) return;
    (void)system_calls.sync_file_range(fd_, write_back_from_, written_ - write_back_from_,
                                       SYNC_FILE_RANGE_WRITE);
    write_back_from_ = written_;
#endif
  }

  bool completes_now() const noexcept { return on_complete_ && !write_failed_ && !unchanged(); }

  // A file whose writing failed is not completed: it stays half written.
  // A file with its bits is a whole file, also after a power cut: its bytes
  // reach stable storage before the bits are set, and the bits after.
  int settle() {
    if (!completes_now()) return 0;
    const auto done = std::move(on_complete_);
    if (const int err = flush(); err != 0) return err;
    if (const int err = done->complete(fd_); err != 0) return err;
    return flush();
  }

  int flush() noexcept { return posix::flush_file(fd_); }

  bool unchanged() const noexcept { return compare_ && !write_failed_ && compare_->equal(); }

  int fd_;
  bool owned_;
  off_t offset_ = 0;
  off_t written_ = 0;
  off_t write_back_from_ = 0;  // where the write-back has not been started
  std::unique_ptr<posix::completion> on_complete_;  // still to run
  std::shared_ptr<posix::comparison> compare_;
  bool write_failed_ = false;
};

}  // namespace

namespace posix {

int give_final_bits(int fd, mode_t bits) noexcept {
  if (system_calls.fchmod(fd, bits) == 0) return 0;
  const int err = last_error();
  struct stat st {};
  if (system_calls.fstat(fd, &st) == 0 && (st.st_mode & 0222) != 0) return 0;
  return err;
}

std::unique_ptr<char_stream> make_file_stream(int fd, stream_mode mode) {
  return std::make_unique<char_stream>(
      std::make_unique<posix_file_channel>(fd, posix_file_channel::ownership::owned), mode);
}

std::unique_ptr<char_stream> make_file_stream(int fd, stream_mode mode, mode_t bits) {
  return make_file_stream(fd, mode, std::make_unique<final_bits>(bits));
}

std::unique_ptr<char_stream> make_file_stream(int fd, stream_mode mode,
                                              std::unique_ptr<completion> on_complete,
                                              std::shared_ptr<comparison> compare) {
  return std::make_unique<char_stream>(
      std::make_unique<posix_file_channel>(fd, posix_file_channel::ownership::owned,
                                           std::move(on_complete), std::move(compare)),
      mode);
}

void comparison::written(std::span<const unsigned char> bytes) noexcept {
  while (same_ && !bytes.empty()) {
    const std::size_t want = std::min(bytes.size(), sizeof old_bytes_);
    const ssize_t got = system_calls.pread(old_fd_, old_bytes_, want, offset_);
    if (got <= 0 || std::memcmp(old_bytes_, bytes.data(), static_cast<std::size_t>(got)) != 0) {
      same_ = false;
      return;
    }
    offset_ += got;
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
}

std::unique_ptr<char_stream> make_borrowed_reader(int fd, stream_mode mode) {
  return std::make_unique<char_stream>(
      std::make_unique<posix_file_channel>(fd, posix_file_channel::ownership::borrowed), mode);
}

}  // namespace posix

open_result open_file_stream(const std::string& path, stream_mode mode,
                             const create_options& options) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case stream_mode::read_text:
    case stream_mode::read_binary:
      flags |= O_RDONLY;
      break;
    case stream_mode::write_text:
    case stream_mode::write_binary:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      if (options.exclusive) flags |= O_EXCL | O_NOFOLLOW;
      break;
  }
  const bool bits_later = options.exclusive && options.read_only_until_complete &&
                          (flags & O_CREAT) != 0;
  const auto bits = static_cast<mode_t>(options.permissions);
  int fd;
  do {
    fd = system_calls.open(path.c_str(), flags, bits_later ? mode_t{0} : bits);
  } while (fd < 0 && errno == EINTR && !interrupt_pending());
  if (fd < 0) return {nullptr, errno};
  if (!bits_later) return {posix::make_file_stream(fd, mode), 0};
  // fchmod knows no umask: apply it as open would have.
  const mode_t mask = system_calls.umask(0);
  system_calls.umask(mask);
  return {posix::make_file_stream(fd, mode, bits & ~mask), 0};
}

}  // namespace kelvor
