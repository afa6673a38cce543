// The byte channels through which the threaded conversion runs the
// reformatter on one part of a file held in memory: a source that gives the
// part's bytes and then ends as the file did (at its end, or with the
// read failure that ended it), a sink that collects what is written, and a
// source that goes on from a held part into the rest of a live stream.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "platform/char_stream.h"
#include "reformat/part_cutter.h"

namespace kelvor {

// Gives `data`, then the end of the data or, when `error` is not 0, a read
// failure with that error number.
class part_source final : public byte_channel {
 public:
  part_source(std::span<const unsigned char> data, int error) : data_(data), error_(error) {}
  transfer read(std::span<unsigned char> dest) override {
    if (data_.empty()) return {0, error_};
    const std::size_t n = std::min(dest.size(), data_.size());
    std::memcpy(dest.data(), data_.data(), n);
    data_ = data_.subspan(n);
    return {n, 0};
  }
  int write(std::span<const unsigned char>) override { return EBADF; }
  int close() override { return 0; }

 private:
  std::span<const unsigned char> data_;
  int error_;
};

// Appends what is written to `sink`; with `fail_after`, takes that many
// bytes in all and fails the write that would store one more.
class part_sink final : public byte_channel {
 public:
  explicit part_sink(std::vector<unsigned char>& sink,
                     std::optional<std::size_t> fail_after = std::nullopt)
      : sink_(sink), fail_after_(fail_after) {}
  transfer read(std::span<unsigned char>) override { return {0, EBADF}; }
  int write(std::span<const unsigned char> src) override {
    if (fail_after_ && sink_.size() + src.size() > *fail_after_) {
      const auto fits = src.first(*fail_after_ - sink_.size());
      sink_.insert(sink_.end(), fits.begin(), fits.end());
      return EIO;
    }
    sink_.insert(sink_.end(), src.begin(), src.end());
    return 0;
  }
  int close() override { return 0; }

 private:
  std::vector<unsigned char>& sink_;
  std::optional<std::size_t> fail_after_;
};

// Gives the held bytes, then the rest of `rest` as stored (its raw bytes),
// and ends as `rest` ends: at its end, or with its read failure. Read
// through a stream of the input's mode, that is the input's characters,
// also where the held bytes end inside a CR LF pair or a Ctrl-Z run.
class continued_source final : public byte_channel {
 public:
  continued_source(part_bytes held, char_stream& rest) : held_(std::move(held)), rest_(rest) {}
  transfer read(std::span<unsigned char> dest) override {
    if (taken_ == held_.size()) {
      const std::size_t n = rest_.read_stored_bytes(dest);
      return {n, n == 0 ? rest_.error_number() : 0};
    }
    const std::size_t n = std::min(dest.size(), held_.size() - taken_);
    std::memcpy(dest.data(), held_.data() + taken_, n);
    taken_ += n;
    return {n, 0};
  }
  int write(std::span<const unsigned char>) override { return EBADF; }
  int close() override { return 0; }

 private:
  part_bytes held_;
  std::size_t taken_ = 0;
  char_stream& rest_;
};

}  // namespace kelvor
