// What the decided path of the whole-record pass writes at each kind of
// stop (record_codes.h), as data: one row per stop code, so that a step is
// the same few stores and sums whatever the stop is, with no jump on it.
//
// Made once per file from the settings and the streams' modes; read by the
// pass on the thread that converts.
#pragma once

#include <array>
#include <cstdint>

#include "reformat/record_codes.h"
#include "reformat/reformat_settings.h"

namespace kelvor {

struct stop_row {
  // The line length after the run before the stop, above which the stop is
  // left to the full rules (the run or the stop would meet the limit).
  std::int64_t limit = -1;
  // A break comes before the stop's bytes when the line then holds more
  // entries than this: -1 always, 0 when it holds data, and never above.
  std::int64_t break_above = 0;
  std::uint64_t bytes = 0;        // the stop's own, stored as one word
  std::uint64_t letter_mask = 0;  // the bits of `bytes` that take the byte after the stop
  std::int64_t keep = 0;          // the line length after it: (length & keep) + add
  std::int64_t add = 0;
  std::int32_t length = 0;        // bytes of `bytes` kept
  std::int32_t break_adjust = 0;  // -1 when the break is a record's line end, with no '2'
  std::int32_t lines = 0;         // lines its bytes end
  std::int32_t advance = 0;       // input bytes taken from the stop on
  std::uint32_t keep_last = 0;    // the last byte written after it: (last & keep_last) | last
  std::uint32_t last = 0;
  std::uint32_t record_end = 0;   // 1 where a record ends and the next one begins
  std::uint32_t leaves = 0;       // 1 where the records in a row end: the path stops
};

struct record_shapes {
  class_finder finder = nullptr;  // none: the decided path is not taken for this file
  code_rules rules;              // its line ends and escapes are the record's to set
  int letter_shift = 8;          // where the second byte of a row's word lies
  std::array<std::array<stop_row, stop_code_count>, 2> rows{};  // [CR LF line ends]
  std::array<std::array<std::uint8_t, 256>, 2> escape_after{};  // [escapes][last byte]
  // A break as stored, and its length: [escape backslash first].
  std::array<std::array<unsigned char, 4>, 2> line_end{};
  std::array<std::int32_t, 2> line_end_length{};
};

// With `records_in_a_row` the path goes on into the records that follow at
// once; without, each record's end is left to the full rules.
record_shapes make_record_shapes(const reformat_settings& settings, bool text_input,
                                 bool text_output, bool records_in_a_row) noexcept;

}  // namespace kelvor
