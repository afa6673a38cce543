// A unified diff of a file and its conversion, with 3 lines of context, in
// two passes that hold nothing of the data:
//
// 1. `hunk_plan` takes the changed blocks from a change_finder and groups
//    them into hunks (blocks less than 7 lines apart share one), keeping
//    hunks and blocks in spill buffers of a few KiB in memory.
// 2. `diff_writer` takes the output of a second conversion of the same data
//    with the same settings, reads the old data once more along with it, and
//    writes the hunks: context and '-' lines from the old data, '+' lines
//    from the output. A last line without a line feed gets the line
//    "\ No newline at end of file".
//
// Lines are written as they are, carriage returns and all, so GNU
// `patch -p0` gives back exactly the converted bytes. The headers are
// "--- NAME" and "+++ NAME"; a name that `patch` would misread (white
// space, quotes, backslashes, control bytes) is written in C quotes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/char_stream.h"
#include "run/change_finder.h"
#include "check/spill_buffer.h"

namespace kelvor {

inline constexpr std::uint64_t diff_context_lines = 3;

struct diff_hunk {
  std::uint64_t old_start = 0;
  std::uint64_t old_count = 0;
  std::uint64_t new_start = 0;
  std::uint64_t new_count = 0;
  std::uint64_t block_count = 0;
};

class hunk_plan final : public block_sink {
 public:
  hunk_plan();

  int add(const line_block& block) override;
  // After the last block: closes the last hunk. 0 or an error number.
  int finish(std::uint64_t old_lines);

  std::uint64_t hunk_count() const noexcept { return hunk_count_; }
  // The i-th hunk and block, in order; reading them in order is linear.
  diff_hunk hunk(std::uint64_t index) const;
  line_block block(std::uint64_t index) const;

 private:
  int close_hunk(std::uint64_t trailing);

  spill_buffer hunks_;
  spill_buffer blocks_;
  std::uint64_t hunk_count_ = 0;
  bool open_ = false;
  diff_hunk current_;
  line_block last_;  // the last block of the open hunk
};

// The name as a diff header shows it.
std::string diff_header_name(std::string_view name);

class diff_writer final : public byte_channel {
 public:
  // `old_data` is a fresh binary stream of the old data; `out` takes the
  // diff. All three must outlive the writer.
  diff_writer(const hunk_plan& plan, char_stream& old_data, char_stream& out, std::string name)
      : plan_(plan), old_(old_data), out_(out), name_(std::move(name)) {}

  transfer read(std::span<unsigned char>) override { return {0, EBADF}; }
  int write(std::span<const unsigned char> bytes) override;
  int close() override { return 0; }

  // Once the output is complete: writes what is left. 0, or -1 when the
  // diff stream failed (its error indicator tells why).
  int finish();

 private:
  void events_at_line();
  bool start_next_block();
  void copy_old_lines(std::uint64_t until, int prefix);
  void put(int c) { out_.put(c); }
  void put_text(std::string_view text);
  void no_newline_mark();

  const hunk_plan& plan_;
  char_stream& old_;
  char_stream& out_;
  std::string name_;

  line_counter new_lines_;
  std::uint64_t old_line_ = 0;  // the old data's next line to read
  std::uint64_t next_hunk_ = 0;
  std::uint64_t next_block_ = 0;
  std::uint64_t blocks_left_ = 0;  // in the open hunk
  bool in_hunk_ = false;
  bool adding_ = false;  // the output's lines are '+' lines up to add_end_
  std::uint64_t add_end_ = 0;
  diff_hunk hunk_;
  std::uint64_t handled_line_ = UINT64_MAX;
  bool headers_written_ = false;
};

}  // namespace kelvor
