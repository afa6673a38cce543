#include "reformat/format_stream.h"

#include "reformat/format_record.h"
#include "reformat/header_detection.h"
#include "reformat/keyword_state.h"

namespace kelvor {

namespace {

// The scanner's keyword break: true when a break belongs before `ch`. Unlike
// the record breaker's conversion, the closing '%' opens the next keyword.
constexpr bool keyword_break_before(keyword_state& state, int ch) noexcept {
  if (state == keyword_state::after_letter) {
    state = ch == '%' ? keyword_state::after_percent : keyword_state::outside;
    return ch == '%';
  }
  state = keyword_state_before_letter(state, ch);
  return false;
}

bool write(char_stream* output, int ch) noexcept {
  return output == nullptr || output->put(ch) == ch;
}

}  // namespace

int format_stream(char_stream& input, char_stream* output, const run_settings& settings,
                  std::uint64_t* line_count) {
  int header = header_state::undecided;
  std::uint64_t lines = 0;
  bool ended_inside_plain_line = false;

  int ch = input.get();
  while (ch >= 0) {
    if (ch == '1') {
      if (!write(output, '1')) return -1;
      std::uint64_t record_lines = 0;
      ch = format_record(input, output, settings, header, record_lines);
      lines += record_lines;
      // A read failure that ended the record; a failed write inside it shows
      // in the output's error indicator instead.
      if (ch < 0 && input.error()) return -1;
      continue;
    }

    // A plain line, copied character by character; no line is kept in memory.
    std::uint64_t column = 0;
    keyword_state keyword = keyword_state::outside;
    while (ch >= 0 && ch != '\n') {
      if (header == header_state::undecided) header = header_after_character(column, ch);
      if (settings.break_keywords && keyword_break_before(keyword, ch) && output != nullptr) {
        if (!write(output, '\n') || !write(output, '2')) return -1;
        ++lines;
      }
      if (!write(output, ch)) return -1;
      ++column;
      ch = input.get();
    }
    if (header == header_state::undecided) header = header_at_line_end(column);
    if (ch < 0) {
      ended_inside_plain_line = column > 0;
      break;
    }
    if (!write(output, '\n')) return -1;
    ++lines;
    ch = input.get();
  }

  if (ended_inside_plain_line) ++lines;
  if (line_count != nullptr) *line_count = lines;
  // 0, or the error number of the read failure that ended the data.
  return input.error_number();
}

}  // namespace kelvor
