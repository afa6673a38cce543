// The record breaker's entry for the scanner, which works out the byte
// classes once per file instead of once per record, and the count of which
// statement of the rules took each record.
#pragma once

#include <cstdint>

#include "platform/char_stream.h"
#include "reformat/byte_classes.h"
#include "reformat/header_state.h"
#include "reformat/reformat_settings.h"

namespace kelvor {

// format_record with `classes` from classify_bytes(settings, input.text_mode()).
// With `records_in_a_row`, it may go on into record lines that follow the
// record at once, writing their '1' as the scanner would and adding their
// lines to `record_count`; the result is then the character after the last.
int format_record_classified(char_stream& input, char_stream* output,
                             const reformat_settings& settings, header_state header,
                             std::uint64_t& record_count, const byte_classes& classes,
                             bool records_in_a_row);

// Records taken by each statement of the rules through format_record and
// format_stream (not their reference forms) on this thread, so that tests
// can tell that the fast pass ran. Counted in checked builds only; zero in
// others.
struct record_path_counts {
  std::uint64_t whole_record = 0;  // finished by the whole-record pass
  std::uint64_t window_loop = 0;   // left to the window loop

  friend bool operator==(const record_path_counts&, const record_path_counts&) = default;
};

record_path_counts record_paths_taken() noexcept;
void reset_record_paths() noexcept;

}  // namespace kelvor
