#include "reformat/record_shapes.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace kelvor {

namespace {

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

std::uint64_t word_of(std::string_view text) noexcept {
  std::array<unsigned char, 8> bytes{};
  std::memcpy(bytes.data(), text.data(), text.size() < 8 ? text.size() : 8);
  std::uint64_t word = 0;
  std::memcpy(&word, bytes.data(), 8);
  return word;
}

}  // namespace

record_shapes make_record_shapes(const reformat_settings& settings, bool text_input,
                                 bool text_output, bool records_in_a_row) noexcept {
  record_shapes shapes;
  // The decided path states the rules of text input only, and not the
  // conversion to '&' X '&', whose marks follow the reading.
  if (!text_input || settings.keyword_mode == keyword_conversion::to_ampersand ||
      (settings.break_at_length && settings.max_length < 8)) {
    return shapes;
  }
  shapes.finder = find_class_finder(settings.vectors);
  shapes.rules.fields = settings.break_at_fields;
  shapes.rules.keywords = settings.break_keywords;
  shapes.rules.to_percent = settings.keyword_mode == keyword_conversion::to_percent;
  shapes.letter_shift = std::endian::native == std::endian::little ? 8 : 48;

  // Far below any overflow of a line length plus a run.
  const std::int64_t max = settings.break_at_length ? settings.max_length : never / 4;
  const std::string_view line_feed = text_output ? "\r\n" : "\n";
  for (std::size_t escape = 0; escape < 2; ++escape) {
    std::string text(escape, '\\');
    text.append(line_feed);
    text.push_back('2');
    std::memcpy(shapes.line_end[escape].data(), text.data(), text.size());
    shapes.line_end_length[escape] = static_cast<std::int32_t>(text.size());
  }
  shapes.escape_after[1][' '] = 1;
  shapes.escape_after[1]['\\'] = 1;

  for (std::size_t cr_lf = 0; cr_lf < 2; ++cr_lf) {
    const std::int32_t ending = cr_lf ? 2 : 1;
    auto& rows = shapes.rows[cr_lf];
    const auto row = [&](stop_code code) -> stop_row& {
      return rows[static_cast<std::size_t>(code)];
    };
    // A join writes nothing: the line and its last byte go on.
    for (const auto& [code, advance] : {std::pair{stop_code::join, ending + 1},
                                       std::pair{stop_code::join_escaped, ending + 2}}) {
      stop_row& r = row(code);
      r.limit = max;
      r.break_above = never;
      r.keep = -1;
      r.keep_last = 0xFF;
      r.advance = advance;
    }
    // The record's line end, then the next record's '1'.
    for (const auto& [code, advance] : {std::pair{stop_code::record_end, ending + 1},
                                       std::pair{stop_code::record_end_escaped, ending + 2}}) {
      stop_row& r = row(code);
      r.limit = records_in_a_row ? max : -1;
      r.break_above = -1;
      r.break_adjust = -1;
      r.bytes = word_of("1");
      r.length = 1;
      r.last = '1';
      r.advance = advance;
      r.record_end = 1;
    }
    // The last record's line end; the plain line after it is the scanner's.
    for (const auto& [code, advance] : {std::pair{stop_code::last_end, ending},
                                       std::pair{stop_code::last_end_escaped, ending + 1}}) {
      stop_row& r = row(code);
      r.limit = max;
      r.break_above = -1;
      r.break_adjust = -1;
      r.add = -1;
      r.last = '\n';
      r.advance = advance;
      r.leaves = 1;
    }
    {
      stop_row& r = row(stop_code::tab);
      r.limit = max - 2;
      r.break_above = never;
      r.bytes = word_of("{*");
      r.length = 2;
      r.keep = -1;
      r.add = 2;
      r.last = '*';
      r.advance = 1;
    }
    {
      stop_row& r = row(stop_code::field);
      r.limit = max;
      r.break_above = 0;
      r.bytes = word_of("{.");
      r.length = 2;
      r.add = 2;
      r.last = '.';
      r.advance = 2;
    }
    {
      stop_row& r = row(stop_code::field_end);
      r.limit = max;
      r.break_above = 0;
      r.bytes = word_of("}");
      r.length = 1;
      r.add = 1;
      r.last = '}';
      r.advance = 1;
    }
    {
      // Broken after '%' X while the line leaves room for the keyword; the
      // closing '%' stays, to begin what follows.
      stop_row& r = row(stop_code::closing);
      r.limit = max - 1;
      r.break_above = -1;
      r.last = '2';
    }
    {
      // '%' X '%' on a line of its own: a break before it when the line
      // holds data, and a break after it (or the line's own end and the next
      // line's '2', the same bytes).
      stop_row& r = row(stop_code::keyword);
      std::string text = "%?%";
      text.append(line_feed);
      text.push_back('2');
      r.limit = max;
      r.break_above = 0;
      r.bytes = word_of(text);
      r.letter_mask = std::uint64_t{0xFF} << shapes.letter_shift;
      r.bytes &= ~r.letter_mask;
      r.length = static_cast<std::int32_t>(text.size());
      r.lines = 1;
      r.last = '2';
      r.advance = 3;
    }
  }
  return shapes;
}

}  // namespace kelvor
