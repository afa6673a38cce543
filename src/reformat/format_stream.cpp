#include "reformat/format_stream.h"

#include <cstddef>
#include <limits>
#include <span>

#include "reformat/byte_classes.h"
#include "reformat/format_record.h"
#include "reformat/header_detection.h"
#include "reformat/keyword_state.h"
#include "reformat/record_breaker.h"

namespace kelvor {

namespace {

constexpr std::uint64_t no_count_limit = std::numeric_limits<std::uint64_t>::max();

enum class path {
  reference,  // one character at a time
  bulk,       // runs of a plain line that need no look taken in bulk
};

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

// Copies the run of the plain line that follows in the input buffer, up to
// the first byte that needs a look (a plain stop): with the header
// decided and no keyword in progress, nothing else happens to such bytes.
// Gives the bytes taken, or -1 when a write failed; the input then holds
// what the character loop would have read by its failing write.
std::ptrdiff_t copy_plain_run(char_stream& input, char_stream* output,
                              const byte_classes& classes) noexcept {
  const std::span<const unsigned char> available = input.buffered_input();
  const std::size_t n = classes.plain_stops.first_in(available.data(), available.size());
  if (n == 0) return 0;
  if (output != nullptr) {
    const std::size_t written = output->put_run(available.first(n));
    if (written < n) {
      input.consume_input(written + 1);  // the failing byte was read before its write
      return -1;
    }
  }
  input.consume_input(n);
  return static_cast<std::ptrdiff_t>(n);
}

// `count_limit`: once the count passes it at a line's end, the rest is not
// read (counting mode only; the count cannot fall again).
template <path kind>
int scan(char_stream& input, char_stream* output, const reformat_settings& settings,
         header_state& header, std::uint64_t* line_count,
         std::uint64_t count_limit = no_count_limit) {
  byte_classes classes;
  if constexpr (kind == path::bulk) classes = classify_bytes(settings, input.text_mode());
  std::uint64_t lines = 0;
  bool ended_inside_plain_line = false;

  int ch = input.get();
  while (ch >= 0 && lines <= count_limit) {
    if (ch == '1') {
      if (!write(output, '1')) return -1;
      std::uint64_t record_count = 0;
      if constexpr (kind == path::bulk) {
        // Records in a row at once, unless the count must stop right after
        // the one that passes the limit.
        ch = format_record_classified(input, output, settings, header, record_count, classes,
                                      count_limit == no_count_limit);
      } else {
        ch = reference::format_record(input, output, settings, header, record_count);
      }
      lines += record_count;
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
      if constexpr (kind == path::bulk) {
        if (header != header_state::undecided && keyword == keyword_state::outside) {
          const std::ptrdiff_t taken = copy_plain_run(input, output, classes);
          if (taken < 0) return -1;
          column += static_cast<std::uint64_t>(taken);
        }
      }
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

}  // namespace

int format_stream(char_stream& input, char_stream* output, const reformat_settings& settings,
                  std::uint64_t* line_count) {
  header_state header = header_state::undecided;
  return scan<path::bulk>(input, output, settings, header, line_count);
}

int format_stream_part(char_stream& input, char_stream* output, const reformat_settings& settings,
                       header_state& header, std::uint64_t* line_count) {
  return scan<path::bulk>(input, output, settings, header, line_count);
}

int count_lines_past(char_stream& input, const reformat_settings& settings, std::uint64_t limit,
                     std::uint64_t* line_count) {
  header_state header = header_state::undecided;
  return scan<path::bulk>(input, nullptr, settings, header, line_count, limit);
}

namespace reference {

int format_stream(char_stream& input, char_stream* output, const reformat_settings& settings,
                  std::uint64_t* line_count) {
  header_state header = header_state::undecided;
  return scan<path::reference>(input, output, settings, header, line_count);
}

}  // namespace reference

}  // namespace kelvor
