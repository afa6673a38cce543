// One run of the reformatter chosen by the bytes of an input, done by the
// fast statement of the rules and by the literal reference, and the first
// observable outcome in which the two differ. Shared by the differential
// fuzz target and the test that replays its corpora and regressions in
// every build.
//
// The first bytes of the input choose the run:
//   0: bit 0 break_at_length, bit 1 break_at_fields, bit 2 break_keywords,
//      bits 3-4 keyword mode (1 to_percent, 2 to_ampersand, else off),
//      bit 5 max_length taken raw (signed), bit 6 text-mode input,
//      bit 7 text-mode output
//   1: max_length: raw, or 250 from 0xF0 on, else 1 + value % 64
//   2: bit 0 format_record instead of format_stream (after a '1' is read),
//      bits 1-3 its header state (-1, 0, 1, 2 or 7) or, for format_stream,
//      the part size of the threaded conversion (1, 2, 3, 5, 8, 16, 64 or
//      512 characters), bits 4-7 the pattern of short reads (0: whole
//      buffers)
//   3: input buffer size (0: the default; below 0x80 1 + value % 24; else
//      32 + 3 * (value - 0x80))
//   4: output buffer size, likewise
//   5: bit 0 a read failure, bit 1 a write failure, bit 2 the write failure
//      exact at its byte (unbuffered writer) rather than at a buffer flush,
//      bit 3 counting mode
//   6-7: the 1-based byte position of the read failure
//   8-9: the 1-based byte position of the write failure
// The rest is the file; its length chooses the threaded conversion's
// jobs (2, 3 or 4; from 3 on the output is written on a thread of its own).
//
// check() puts each input to every comparison: the fast reformatter and the
// threaded conversion against the reference, on the file as given and on the
// file amplified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/char_stream.h"
#include "reformat/header_state.h"
#include "reformat/reformat_settings.h"
#include "reformat/threaded_format.h"

namespace kelvor::fuzzing {

struct run_choice {
  reformat_settings settings;
  bool text_input = false;
  bool text_output = false;
  bool record_only = false;
  header_state header = header_state::undecided;
  unsigned short_reads = 0;
  std::size_t input_buffer = default_stream_buffer;
  std::size_t output_buffer = default_stream_buffer;
  std::optional<std::size_t> read_fault;
  std::optional<std::size_t> write_fault;
  bool exact_write_fault = false;
  bool counting = false;
  thread_plan threads;
  std::string data;
};

run_choice choose(const std::uint8_t* bytes, std::size_t size);

// Everything a caller of the reformatter can see after a run.
struct outcome {
  std::string output;
  std::uint64_t count = 0;
  int result = 0;
  int input_error = 0;
  int output_error = 0;
  std::string rest;  // what the input still gives
  int output_close = 0;
};

// The threaded conversion runs only where format_stream does.
enum class implementation { fast, reference, threaded };

outcome run(const run_choice& c, implementation which);

enum class compared { everything, all_but_rest };

// The first property in which the two outcomes differ, or nullptr. The
// threaded conversion reads ahead, so what it leaves unread is its own.
const char* first_difference(const outcome& fast, const outcome& reference,
                             compared what = compared::everything);

// The choice and both outcomes, readably, for a failure message.
std::string describe(const run_choice& c, const outcome& fast, const outcome& reference);

// Every comparison of one input, on its file as given and repeated to at
// least 1 KiB (fuzz inputs are short, and the whole-record pass takes a
// record only with a block of 64 bytes and its look ahead buffered; faults
// stay at their byte positions); empty when all agree, else the first
// difference described.
std::string check(const run_choice& c);

}  // namespace kelvor::fuzzing
