#include "platform/char_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvor {

namespace {
constexpr unsigned char ctrl_z = 0x1A;
}

char_stream::char_stream(std::unique_ptr<byte_channel> channel, stream_mode mode,
                         std::size_t buffer_size)
    : channel_(std::move(channel)),
      mode_(mode),
      text_(mode == stream_mode::read_text || mode == stream_mode::write_text),
      buffer_(buffer_size == 0 ? 1 : buffer_size) {
  if (writing()) {
    write_pos_ = buffer_.data();
    write_fast_end_ = buffer_.data() + buffer_.size() - 1;
  } else {
    read_pos_ = read_end_ = read_fast_end_ = buffer_.data();
  }
}

char_stream::~char_stream() { close(); }

void char_stream::fail(int error_number) noexcept {
  if (error_number_ == 0) error_number_ = error_number != 0 ? error_number : EIO;
  // Once failed, every get() and put() takes the slow path and gives -1.
  read_pos_ = read_end_ = read_fast_end_ = buffer_.data();
  if (writing()) write_fast_end_ = write_pos_;
}

bool char_stream::refill() noexcept {
  if (at_end_ || error_number_ != 0 || !channel_ || writing()) return false;
  const auto got = channel_->read(std::span(buffer_));
  if (got.error != 0) {
    fail(got.error);
    return false;
  }
  if (got.count == 0) {
    at_end_ = true;
    return false;
  }
  if (read_meter_ != nullptr) read_meter_->fetch_add(got.count, std::memory_order_relaxed);
  read_pos_ = buffer_.data();
  read_end_ = read_fast_end_ = buffer_.data() + got.count;
  return true;
}

std::size_t char_stream::read_stored_bytes(std::span<unsigned char> dest) noexcept {
  if (dest.empty() || writing()) return 0;
  if (read_pos_ < read_end_) {
    const std::size_t n = std::min(dest.size(), static_cast<std::size_t>(read_end_ - read_pos_));
    std::memcpy(dest.data(), read_pos_, n);
    read_pos_ += n;
    read_fast_end_ = std::max(read_fast_end_, read_pos_);
    return n;
  }
  if (at_end_ || error_number_ != 0 || !channel_) return 0;
  // The channel is asked for no more than a buffer, as by get(): the same
  // reads, so also the same looks at the interrupt flag.
  const auto got = channel_->read(dest.first(std::min(dest.size(), buffer_.size())));
  if (got.error != 0) {
    fail(got.error);
    return 0;
  }
  if (got.count == 0) at_end_ = true;
  if (read_meter_ != nullptr) read_meter_->fetch_add(got.count, std::memory_order_relaxed);
  return got.count;
}

int char_stream::get_slow() noexcept {
  if (pending_ctrl_z_ > 0) {
    if (--pending_ctrl_z_ == 0) read_fast_end_ = read_end_;
    return ctrl_z;
  }
  if (read_pos_ == read_end_ && !refill()) return -1;
  const unsigned char c = *read_pos_++;
  if (!is_text_special(c)) return c;

  if (c == '\r') {
    if (read_pos_ == read_end_ && !refill()) {
      // A CR at the end of the data (or before a read failure) is data.
      return '\r';
    }
    if (*read_pos_ == '\n') {
      ++read_pos_;
      return '\n';
    }
    return '\r';
  }

  // A Ctrl-Z: count the run; if nothing but Ctrl-Z follows to the end of the
  // data it is the old end-of-file mark, otherwise every byte of it is data.
  std::uint64_t run = 1;
  for (;;) {
    while (read_pos_ < read_end_ && *read_pos_ == ctrl_z) {
      ++read_pos_;
      ++run;
    }
    if (read_pos_ < read_end_) break;
    if (!refill()) return -1;
  }
  pending_ctrl_z_ = run - 1;
  if (pending_ctrl_z_ > 0) read_fast_end_ = read_pos_;
  return ctrl_z;
}

int char_stream::flush_buffer() noexcept {
  if (!channel_ || !writing()) return 0;
  if (error_number_ != 0) return error_number_;
  const std::size_t used = static_cast<std::size_t>(write_pos_ - buffer_.data());
  if (used > 0) {
    const int err = channel_->write(std::span<const unsigned char>(buffer_.data(), used));
    if (err != 0) {
      fail(err);
      return error_number_;
    }
  }
  write_pos_ = buffer_.data();
  return 0;
}

bool char_stream::store(unsigned char byte) noexcept {
  *write_pos_++ = byte;
  if (write_pos_ == buffer_.data() + buffer_.size()) return flush_buffer() == 0;
  return true;
}

int char_stream::put_slow(unsigned char byte) noexcept {
  if (error_number_ != 0 || !channel_ || !writing()) return -1;
  if (text_ && byte == '\n' && !store('\r')) return -1;
  if (!store(byte)) return -1;
  return byte;
}

std::size_t char_stream::put_run_slow(std::span<const unsigned char> run) noexcept {
  std::size_t done = 0;
  while (done < run.size()) {
    const auto room = static_cast<std::size_t>(write_fast_end_ - write_pos_);
    if (room > 0) {
      const std::size_t n = std::min(room, run.size() - done);
      std::memcpy(write_pos_, run.data() + done, n);
      write_pos_ += n;
      done += n;
    } else if (put_slow(run[done]) == run[done]) {
      ++done;  // the buffer's last byte, which writes the buffer out
    } else {
      break;
    }
  }
  return done;
}

std::size_t char_stream::write_stored(std::span<const unsigned char> stored) noexcept {
  if (error_number_ != 0 || !channel_ || !writing()) return 0;
  const std::size_t size = buffer_.size();
  std::size_t done = 0;
  for (;;) {
    const auto used = static_cast<std::size_t>(write_pos_ - buffer_.data());
    const std::size_t left = stored.size() - done;
    if (used + left < size) {
      std::memcpy(write_pos_, stored.data() + done, left);
      write_pos_ += left;
      return stored.size();
    }
    // The bytes that fill the buffer: put() writes it out at the last one.
    const std::size_t end = done + (size - used);
    int err;
    if (used == 0) {
      err = channel_->write(stored.subspan(done, size));
    } else {
      std::memcpy(write_pos_, stored.data() + done, size - used);
      write_pos_ = buffer_.data() + size;
      err = channel_->write(std::span<const unsigned char>(buffer_.data(), size));
    }
    if (err != 0) {
      fail(err);
      // The put() that failed is that of the character the last byte
      // belongs to: a line feed's CR LF may end the buffer with either byte.
      std::size_t start = end - 1;
      if (text_) {
        if (stored[start] == '\n' && start > 0 && stored[start - 1] == '\r') {
          --start;
        }
      }
      return start;
    }
    write_pos_ = buffer_.data();
    done = end;
  }
}

int char_stream::sync() noexcept {
  if (!channel_) return EBADF;
  if (const int err = flush_buffer(); err != 0) return err;
  if (const int err = channel_->sync(); err != 0) {
    fail(err);
    return err;
  }
  return 0;
}

int char_stream::close() noexcept {
  if (!channel_) return 0;
  // A stream that already failed has reported it through its indicator; close
  // reports only what goes wrong while writing out and releasing.
  int result = writing() && error_number_ == 0 ? flush_buffer() : 0;
  const int close_error = channel_->close();
  if (result == 0) result = close_error;
  channel_.reset();
  return result;
}

}  // namespace kelvor
