/*
 * Backs char_streams with strings instead of files: one channel hands out bytes from a string it
 * owns, the other appends to the caller's string. The make functions wrap a channel in a stream of
 * the requested mode and buffer size. Each channel counts the bytes it has moved, and a fault is
 * placed by that count, not by the number of calls.
 */
#include "support/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvor {

namespace {

class memory_source final : public byte_channel {
 public:
  memory_source(std::string data, memory_faults faults)
      : data_(std::move(data)), faults_(faults) {}

  transfer read(std::span<unsigned char> dest) override {
    std::size_t limit = data_.size();
    // With "abcdef" and fail_at 4 the limit is 3: reads deliver "abc" and the next one fails. A
    // position past the data leaves the limit at the data's size, so the stream ends normally.
    if (faults_.fail_at) limit = std::min(limit, *faults_.fail_at - 1);
    if (pos_ >= limit) {
      if (faults_.fail_at && pos_ < data_.size()) return {0, faults_.error_number};
      return {0, 0};
    }
    const std::size_t n = std::min(dest.size(), limit - pos_);
    std::memcpy(dest.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, 0};
  }
  int write(std::span<const unsigned char>) override { return 9; }  // EBADF
  int close() override { return 0; }

 private:
  std::string data_;
  memory_faults faults_;
  std::size_t pos_ = 0;
};

class memory_sink final : public byte_channel {
 public:
  memory_sink(std::string& sink, memory_faults faults) : sink_(sink), faults_(faults) {}

  transfer read(std::span<unsigned char>) override { return {0, 9}; }
  int write(std::span<const unsigned char> src) override {
    for (const unsigned char byte : src) {
      // Bytes ahead of the failing one stay in the sink. The count does not move on failure, so a
      // repeated write fails again.
      if (faults_.fail_at && written_ + 1 == *faults_.fail_at) return faults_.error_number;
      sink_.push_back(static_cast<char>(byte));
      ++written_;
    }
    return 0;
  }
  int close() override { return 0; }

 private:
  std::string& sink_;
  memory_faults faults_;
  std::size_t written_ = 0;
};

}  // namespace

std::unique_ptr<char_stream> make_memory_reader(std::string data, stream_mode mode,
                                                memory_faults faults, std::size_t buffer_size) {
  return std::make_unique<char_stream>(
      std::make_unique<memory_source>(std::move(data), faults), mode, buffer_size);
}

std::unique_ptr<char_stream> make_memory_writer(std::string& sink, stream_mode mode,
                                                memory_faults faults, std::size_t buffer_size) {
  if (faults.fail_at) buffer_size = 1;
  return std::make_unique<char_stream>(std::make_unique<memory_sink>(sink, faults), mode,
                                       buffer_size);
}

}  // namespace kelvor
