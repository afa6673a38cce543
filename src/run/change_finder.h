// Finds where a conversion's output differs from the data it was made from,
// as the conversion goes: the output is written into this channel, which
// reads the old bytes (binary) along with it and compares.
//
// The comparison is by units: a line where a unit may begin
// (reformat/line_units.h), with the lines that follow it up to the next
// such line (a record with its continuation lines, or a plain line with
// the keyword breaks the conversion gives it). The conversion
// changes records and plain lines one by one, so the k-th unit of the
// output stands for the k-th unit of the old data. Equal bytes are compared
// as they come; at the first difference both sides are passed over to their
// next unit, and the lines between form a block of changed lines. Where the
// units do not pair (a conversion that made two units of one), the blocks
// grow, but every line outside them is truly the same on both sides.
//
// Time is linear in the data and memory is a few integers: nothing of the
// data is held.
#pragma once

#include <cstdint>

#include "platform/char_stream.h"

namespace kelvor {

// Lines [old_start, old_start + old_count) of the old data became lines
// [new_start, new_start + new_count) of the output (line numbers from 0).
struct line_block {
  std::uint64_t old_start = 0;
  std::uint64_t old_count = 0;
  std::uint64_t new_start = 0;
  std::uint64_t new_count = 0;
  friend bool operator==(const line_block&, const line_block&) = default;
};

class block_sink {
 public:
  virtual ~block_sink() = default;
  // Blocks come in order, adjacent ones joined; 0 or an error number.
  virtual int add(const line_block& block) = 0;
};

// A line's count: its line feeds, and one more for bytes after the last.
struct line_counter {
  std::uint64_t complete = 0;  // line feeds seen: the index of the line being counted
  bool partial = false;        // bytes after the last line feed
  bool at_line_start() const noexcept { return !partial; }
  std::uint64_t lines() const noexcept { return complete + (partial ? 1 : 0); }
  void take(unsigned char byte) noexcept {
    if (byte == '\n') {
      ++complete;
      partial = false;
    } else {
      partial = true;
    }
  }
  void take_run(std::span<const unsigned char> bytes) noexcept;
};

class change_finder final : public byte_channel {
 public:
  // `old_data` is read in binary mode; both must outlive the finder.
  change_finder(char_stream& old_data, block_sink& sink) : old_(old_data), sink_(sink) {}

  // What write() fails with after the first difference when asked to stop
  // there (a check that lists names needs no more).
  static constexpr int stopped_error = -1;
  void stop_when_changed() noexcept { stop_when_changed_ = true; }

  transfer read(std::span<unsigned char>) override { return {0, EBADF}; }
  int write(std::span<const unsigned char> bytes) override;
  int close() override { return 0; }

  // Once the output is complete (its stream closed): compares what is left
  // of the old data. 0 or the sink's error number.
  int finish();

  bool changed() const noexcept { return changed_; }
  std::uint64_t old_lines() const noexcept { return old_lines_.lines(); }
  std::uint64_t new_lines() const noexcept { return new_lines_.lines(); }

 private:
  int pull_old() noexcept;
  void start_block(int old_byte, unsigned char new_byte);
  void drain_old();
  int end_block();
  int flush_block();

  char_stream& old_;
  block_sink& sink_;
  line_counter old_lines_;
  line_counter new_lines_;
  int old_pending_ = -2;  // a byte pulled and not yet taken; -2 for none
  bool diverged_ = false;
  bool new_at_boundary_ = false;  // diverged: the output has reached its next unit
  bool force_old_ = false;        // the block's first line on that side is in it
  bool force_new_ = false;
  line_block block_;
  line_block pending_;  // the last block, held to join an adjacent one
  bool has_pending_ = false;
  bool changed_ = false;
  bool stop_when_changed_ = false;
  int sink_error_ = 0;
};

}  // namespace kelvor
