/*
 * Appended bytes fill a vector up to the bound and the rest goes to a temporary file, so one run
 * of offsets covers memory first, then the file. Each reader keeps its own position and fetches
 * through read_at, which changes nothing in the buffer. spill_stream fills a buffer from a stream.
 */
#include "check/spill_buffer.h"

#include <algorithm>
#include <cstring>

namespace kelvor {

namespace {

class spill_reader final : public byte_channel {
 public:
  explicit spill_reader(const spill_buffer& buffer) : buffer_(buffer) {}
  transfer read(std::span<unsigned char> dest) override {
    const transfer got = buffer_.read_at(offset_, dest);
    offset_ += got.count;
    return got;
  }
  int write(std::span<const unsigned char>) override { return EBADF; }
  int close() override { return 0; }

 private:
  const spill_buffer& buffer_;
  std::uint64_t offset_ = 0;
};

}  // namespace

int spill_buffer::append(std::span<const unsigned char> bytes) {
  if (error_ != 0) return error_;
  if (!file_) {
    // With a bound of 10 and 8 bytes held, 5 new bytes split into 2 for memory and 3 for the file.
    // Once the file exists memory no longer grows, so file offsets stay valid.
    const std::size_t room = bound_ - std::min(bound_, memory_.size());
    const std::size_t kept = std::min(room, bytes.size());
    memory_.insert(memory_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    bytes = bytes.subspan(kept);
    if (bytes.empty()) return 0;
    temp_file_result made = make_file_();
    if (!made.file) return error_ = made.error;
    file_ = std::move(made.file);
  }
  if (const int err = file_->write_at(file_size_, bytes); err != 0) return error_ = err;
  // Counted only after a full write, so size() and read_at leave out the bytes of a failed one.
  file_size_ += bytes.size();
  return 0;
}

byte_channel::transfer spill_buffer::read_at(std::uint64_t offset,
                                             std::span<unsigned char> dest) const {
  if (offset < memory_.size()) {
    // A read stops where memory ends, even if the file holds more; the next call goes on there.
    const std::size_t n = std::min(dest.size(), memory_.size() - static_cast<std::size_t>(offset));
    std::memcpy(dest.data(), memory_.data() + offset, n);
    return {n, 0};
  }
  const std::uint64_t in_file = offset - memory_.size();
  // Checked first so that the subtraction below cannot wrap.
  if (!file_ || in_file >= file_size_) return {0, 0};
  const std::uint64_t left = file_size_ - in_file;
  if (left < dest.size()) dest = dest.first(static_cast<std::size_t>(left));
  return file_->read_at(in_file, dest);
}

open_result spill_buffer::open_reader(stream_mode mode) const {
  return {std::make_unique<char_stream>(std::make_unique<spill_reader>(*this), mode), 0};
}

int spill_stream(char_stream& input, spill_buffer& out) {
  for (;;) {
    const std::span<const unsigned char> buffered = input.buffered_input();
    if (!buffered.empty()) {
      if (const int err = out.append(buffered); err != 0) return err;
      input.consume_input(buffered.size());
      continue;
    }
    const int c = input.get();  // refills the buffer, or ends
    if (c < 0) return input.error_number();
    // get() has already taken this byte out of the stream, so it is appended here, ahead of the
    // refilled buffer.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (const int err = out.append({&byte, 1}); err != 0) return err;
  }
}

}  // namespace kelvor
