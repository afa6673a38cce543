// The whole-record pass: the record breaker's rules stated once more, as one
// pass over a record that lies whole in the input buffer, straight into the
// output buffer's room. It is the fast statement of the rules; the window
// loop (record_breaker.cpp) is the literal one, and the fallback.
//
// For a length limit of shortest_max_length or more (or none), what the
// window loop writes for a record comes to these rules over the record's
// data as it is read, seen from outside the window. The pass has three parts,
// and each rule lives in one of them, once:
//  - Reading (line_end_at, line_after, entry_at, converted_at): the entries
//    that the window makes of the bytes. At a line end an escape backslash
//    before it gives way to it; empty lines and NULs after it vanish, and the
//    next line's first character decides: a '2' joins, anything else ends
//    the record. A pattern's later entries may follow a joined line end (the
//    loop reads 4 entries before a step, and row 1 joins before the patterns
//    are looked at). With to_ampersand, '%' X '%' as read, three bytes in a
//    row, becomes '&' X '&' data; its closing '%' opens nothing.
//  - Steps (at_line_end, field_marker, keyword): rows 2 to 5 at the bytes
//    that may begin a pattern; every other byte goes out as data (row 6).
//    '{' '.' and '}' begin a new line unless they begin one; '%' X '%' is
//    broken after its X below the limit, its closing '%' taken again; '&' X
//    '&' becomes '%' X '%' on a line of its own, followed by the record's
//    line feed when a line end follows it at once (the loop steps before it
//    reads the next line's '2', and an escape backslash there is still
//    itself), else by a break whose '2' the next step emits. A tab goes out
//    as '{' '*'.
//  - Emitting (line_end_if, make_room_on_line, data, data_pair, data_run):
//    the length break before a data entry past the limit, the escape
//    backslash before a line feed after a space or a backslash, the CR of
//    text output, the line count.
// Where that does not decide a record (part of it is not buffered yet, too
// little room, a Ctrl-Z that only the stream can tell, a bare '2' line,
// whose line end can meet an escape backslash the window still holds) the
// pass gives up. Nothing is taken as read or written before the record has
// ended, so the window loop then does the record from its start as if the
// pass had not been tried.
//
// Room by construction: every store goes through store(), and each step
// first makes sure of room_for_step(), the most that this pass's emitting
// can store for the step's run and stop; checked builds test each store
// against the room.
//
// The two statements are held equal by tests in every build (the corpus
// replay test runs the fuzz corpora and regressions through both, and the
// table tests count in checked builds which one took each record) and by
// the differential fuzz target.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "reformat/byte_scan.h"
#include "reformat/invariant.h"
#include "reformat/keyword_state.h"
#include "reformat/reformat_settings.h"

namespace kelvor {

class whole_record {
 public:
  struct outcome {
    std::uint64_t records = 0;  // finished; when 0, nothing below counts
    int end_char = 0;           // the first character of the next line
    std::uint64_t record_count = 0;
    std::size_t read = 0;    // bytes of the input span, the end character included
    std::size_t stored = 0;  // bytes of the room
  };

  // The shortest limit taken: below it one step's entries could need more
  // than one length break, which the room bound does not allow for.
  static constexpr std::int32_t shortest_max_length = 8;

  static bool takes(const reformat_settings& settings) noexcept {
    return !settings.break_at_length || settings.max_length >= shortest_max_length;
  }

  // The bytes looked at together for the ones that matter.
  static constexpr int block_width = 64;
  // The input that a block wants buffered from its start: the block, and
  // after its last byte the bytes of a pattern and its line end, short of a
  // join. A record is done by this pass only while this much is buffered
  // ahead of it.
  static constexpr std::ptrdiff_t input_ahead = block_width + 16;

  whole_record(const reformat_settings& settings, bool escape_line_ends, const byte_set& stops,
               bool text_input, bool text_output, bool records_in_a_row) noexcept
      : stops_(stops),
        max_length_(settings.break_at_length ? settings.max_length
                                             : std::numeric_limits<std::int64_t>::max()),
        break_at_fields_(settings.break_at_fields),
        break_keywords_(settings.break_keywords),
        to_percent_(settings.keyword_mode == keyword_conversion::to_percent),
        to_ampersand_(settings.keyword_mode == keyword_conversion::to_ampersand),
        escape_line_ends_(escape_line_ends),
        text_input_(text_input),
        records_in_a_row_(records_in_a_row),
        line_end_bytes_(text_output ? line_end_text{'\\', '\r', '\n', '2'}
                                    : line_end_text{'\\', '\n', '2'}),
        line_end_length_(text_output ? 4 : 3) {}

  // The record from just after its '1' (already written), in `input`, and
  // with `records_in_a_row` the records that follow it at once, their '1'
  // written as the scanner writes it; `room` is unused when counting. A
  // following record that this pass does not finish is left to the caller
  // from its '1' on (given as the end character, as read).
  template <bool writing>
  outcome run(std::span<const unsigned char> input, std::span<unsigned char> room) noexcept {
    in_end_ = input.data() + input.size();
    out_end_ = room.data() + room.size();
    outcome done;  // the records finished so far
    cursor c{input.data(), room.data(), 0, '1', 0};
    for (;;) {
      const unsigned char* first = one_record<writing>(c);
      if (first == nullptr) return done;
      ++done.records;
      done.end_char = *first;
      // As the window loop finishes: an unfinished last line counts too.
      done.record_count += c.record_count + (c.last_written != '\n' ? 1 : 0);
      done.read = static_cast<std::size_t>(first + 1 - input.data());
      done.stored = writing ? static_cast<std::size_t>(c.out - room.data()) : 0;
      if (!records_in_a_row_ || *first != '1' || (writing && c.out == out_end_)) return done;
      if constexpr (writing) store(c, first, 1, 1);
      c = cursor{first + 1, c.out, 0, '1', 0};
    }
  }

 private:
  // --- Room ---------------------------------------------------------------
  //
  // A line end (line_end_if) always stores line_end_width bytes, of which up
  // to all count: escape backslash, CR of text output, line feed, '2'. A run
  // of data (data_run) stores its entries with a length break every
  // shortest_max_length entries at most, and may store up to short_run bytes
  // from its start. The stop after a run stores at most most_stop_bytes:
  // two line ends, a length break and four data entries (row 4: a break,
  // '%' X '%', a line feed, '2'; a length break comes before a stop's data
  // at most once, as the limit is at least shortest_max_length).
  static constexpr std::ptrdiff_t line_end_width = 4;
  static constexpr std::ptrdiff_t short_run = 32;
  static constexpr std::ptrdiff_t most_stop_bytes = 3 * line_end_width + 4;

  // The most that a step stores: a run of `run` entries and the stop after it.
  static constexpr std::ptrdiff_t room_for_step(std::ptrdiff_t run) noexcept {
    return run + line_end_width * (run / shortest_max_length + 1) +
           std::max(short_run, most_stop_bytes);
  }

  bool has_room_for_step(const unsigned char* out, std::ptrdiff_t run) const noexcept {
    return out_end_ - out >= room_for_step(run);
  }

  struct cursor {
    const unsigned char* in;  // the next byte to take
    unsigned char* out;       // unused when counting
    std::int64_t line_length;
    int last_written;
    std::uint64_t record_count;
  };

  // What a step leaves: the record goes on, or it has ended before `first`
  // (the next line's first character), or the pass cannot tell (nullptr).
  struct step_end {
    bool goes_on;
    const unsigned char* first;
    static step_end going_on() noexcept { return {true, nullptr}; }
    static step_end ended_before(const unsigned char* first) noexcept { return {false, first}; }
    static step_end unknown() noexcept { return {false, nullptr}; }
  };

  struct next_line {
    enum outcome { joins, ends, unknown };
    const unsigned char* at;  // the line's first character
    outcome what;
  };

  // One record from c.in on; gives the first character of the line after
  // it, or nullptr where this pass cannot tell the record's outcome.
  template <bool writing>
  const unsigned char* one_record(cursor& c) const noexcept {
    if constexpr (!writing) return one_record_on<writing>(c);
    // On a copy of its own, which the output bytes stored cannot alias, so
    // that it stays in registers.
    cursor own = c;
    const unsigned char* const first = one_record_on<writing>(own);
    c = own;
    return first;
  }

  template <bool writing>
  [[gnu::always_inline]] const unsigned char* one_record_on(cursor& c) const noexcept {
    for (;;) {
      if (in_end_ - c.in < input_ahead) return nullptr;
      // The stops in the next block, found at once and taken one by one:
      // where the next one lies does not wait on what the last one did, so
      // the processor can look ahead.
      const unsigned char* const block = c.in;
      const unsigned char* const block_end = block + block_width;
      for (std::uint64_t pending = stops_in_block(block); pending != 0; pending &= pending - 1) {
        const unsigned char* s = block + std::countr_zero(pending);
        if (s < c.in) continue;  // the step before took it
        if (writing && !has_room_for_step(c.out, s - c.in)) return nullptr;
        if (const step_end e = step_at<writing>(c, s); !e.goes_on) return e.first;
      }
      if (c.in < block_end) {
        // An escape backslash at the end waits for what follows it.
        const std::ptrdiff_t take = block_end - c.in - (escapable(block_end - 1) ? 1 : 0);
        if (writing && !has_room_for_step(c.out, take)) return nullptr;
        data_run<writing>(c, c.in, take);
        c.in += take;
      }
    }
  }

  // --- Steps ----------------------------------------------------------------

  // The stop at s, after the run from c.in.
  template <bool writing>
  [[gnu::always_inline]] step_end step_at(cursor& c, const unsigned char* s) const noexcept {
    const int ch = *s;
    // A line end; a CR before another byte is data, and s[1] is buffered.
    if (ch == '\n' || (ch == '\r' && text_input_ && s[1] == '\n')) {
      return at_line_end<writing>(c, s, ch == '\n' ? 1 : 2);
    }
    data_run<writing>(c, c.in, s - c.in);
    c.in = s + 1;
    switch (ch) {
      case '\t':
        data_pair<writing>(c, '{', '*');
        return step_end::going_on();
      // Each stop with its byte written out, so that the steps fold to it.
      case '{':
        return field_marker<writing>(c, s, '{');
      case '}':
        return field_marker<writing>(c, s, '}');
      case '%':
        return keyword<writing>(c, s, '%');
      case '&':
        return keyword<writing>(c, s, '&');
      case '\r':
        if (!text_input_) return step_end::unknown();
        data<writing>(c, '\r');  // a lone CR, read as it is
        return step_end::going_on();
      default:
        return step_end::unknown();  // a Ctrl-Z: only the stream can tell whether it is data
    }
  }

  // The line end of `ending` bytes at s, after the run from c.in; a '2'
  // line that joins it leaves c.in at that line's data.
  template <bool writing>
  [[gnu::always_inline]] step_end at_line_end(cursor& c, const unsigned char* s,
                                              int ending) const noexcept {
    const bool escaped = s > c.in && escapable(s - 1);
    data_run<writing>(c, c.in, s - c.in - (escaped ? 1 : 0));
    const next_line next = line_after(s + ending);
    if (next.what == next_line::joins) {
      c.in = next.at + 1;
      return step_end::going_on();
    }
    if (next.what == next_line::unknown) return step_end::unknown();
    line_end_if<writing>(c, true, false);
    return step_end::ended_before(next.at);
  }

  // Rows 2 and 3 at s, with c.in past it: '{' '.' and '}' begin a new line
  // unless they begin one. The '.' may follow a joined line end.
  template <bool writing>
  [[gnu::always_inline]] step_end field_marker(cursor& c, const unsigned char* s,
                                               int marker) const noexcept {
    check_invariant(break_at_fields_, "field marker stop without break_at_fields");
    const unsigned char* after = s + 1;
    if (marker == '{') {
      int second = s[1];
      after = s + 2;
      if (second != '.' && !entry_at(s + 1, second, after)) return step_end::unknown();
      if (second != '.') {
        data<writing>(c, '{');
        return step_end::going_on();
      }
    }
    if (marker == '{') {
      if (c.line_length > 0) line_end_if<writing>(c, true, true);
      data_pair<writing>(c, '{', '.');
    } else {
      line_end_if<writing>(c, c.line_length > 0, true);
      data<writing>(c, '}');
    }
    c.in = after;
    return step_end::going_on();
  }

  // '%' (row 5) or '&' (row 4) at s, the `opener`, with c.in past it: an
  // SCCS or Ostrane keyword that the settings act on, or data.
  template <bool writing>
  [[gnu::always_inline]] step_end keyword(cursor& c, const unsigned char* s,
                                          int opener) const noexcept {
    if (opener == '%' && to_ampersand_ && converted_at(s)) {
      data<writing>(c, '&');
      data<writing>(c, s[1]);
      data<writing>(c, '&');
      c.in = s + 3;
      return step_end::going_on();
    }
    if (!(opener == '%' ? break_keywords_ : to_percent_)) {
      data<writing>(c, opener);
      return step_end::going_on();
    }
    int letter = 0;
    int closing = 0;
    const unsigned char* after = nullptr;
    if (is_keyword_letter(s[1]) && s[2] == opener) {
      // As written, nothing between: the entries are the bytes.
      letter = s[1];
      closing = opener;
      after = s + 3;
    } else {
      const unsigned char* after_letter = nullptr;
      if (!entry_at(s + 1, letter, after_letter)) return step_end::unknown();
      if (is_keyword_letter(letter) && !entry_at(after_letter, closing, after)) {
        return step_end::unknown();
      }
    }
    // With to_ampersand a closing '%' that a join brought may open a
    // keyword that reading converts: row 5 then finds its mark, no '%'.
    if (!is_keyword_letter(letter) || closing != opener ||
        (to_ampersand_ && converted_at(after - 1))) {
      data<writing>(c, opener);
      return step_end::going_on();
    }
    if (opener == '%') {
      // Row 5; near the limit the length break splits the keyword instead.
      if (c.line_length + 2 < max_length_) {
        data_pair<writing>(c, '%', letter);
        line_end_if<writing>(c, true, true);
        c.in = after - 1;  // the closing '%' may open the next keyword
      } else {
        data<writing>(c, '%');
      }
      return step_end::going_on();
    }
    // Row 4.
    const int ending = line_end_at(after);
    if (ending < 0) return step_end::unknown();
    if (c.line_length > 0) line_end_if<writing>(c, true, true);
    data<writing>(c, '%');
    data<writing>(c, letter);
    data<writing>(c, '%');
    line_end_if<writing>(c, true, false);
    c.in = after;
    if (ending > 0) {
      const next_line next = line_after(after + ending);
      if (next.what == next_line::unknown) return step_end::unknown();
      if (next.what == next_line::ends) return step_end::ended_before(next.at);
      c.in = next.at + 1;
    }
    data<writing>(c, '2');  // the break's '2', or the next line's own
    return step_end::going_on();
  }

  // --- Reading --------------------------------------------------------------

  // Bit i set when p[i] is a stop, for p[0..block_width).
  std::uint64_t stops_in_block(const unsigned char* p) const noexcept {
    static_assert(block_width == 64);
    std::uint64_t found = 0;
    if (stops_.by_vector()) {
      for (int i = 0; i < block_width; i += 16) {
        found |= std::uint64_t{stops_.mask16(p + i)} << i;
      }
    } else {
      for (int i = 0; i < block_width; ++i) {
        found |= std::uint64_t{stops_.contains(p[i])} << i;
      }
    }
    return found;
  }

  // How a line may end at q: 1 for a line feed, 2 for a CR LF read as one,
  // 0 for no line end, -1 where only the stream can tell (no byte there, a
  // Ctrl-Z, or a CR at the end of the buffer).
  int line_end_at(const unsigned char* q) const noexcept {
    if (q >= in_end_) return -1;
    if (*q == '\n') return 1;
    if (!text_input_ || (*q != '\r' && *q != 0x1A)) return 0;
    if (*q == 0x1A || q + 1 >= in_end_) return -1;
    return q[1] == '\n' ? 2 : 0;
  }

  // Whether the byte at q is an escape backslash when a line end follows it.
  bool escapable(const unsigned char* q) const noexcept {
    return escape_line_ends_ && *q == '\\';
  }

  // What the line after a line end does to the record, from q just past it:
  // empty lines and NULs vanish; a '2' with a byte after it that ends no
  // line joins (`at` is the '2'); any other character ends the record.
  next_line line_after(const unsigned char* q) const noexcept {
    for (;;) {
      if (q < in_end_ && *q == 0) {
        ++q;
        continue;
      }
      const int ending = line_end_at(q);
      if (ending < 0) return {q, next_line::unknown};
      if (ending > 0) {
        q += ending;
        continue;
      }
      if (*q != '2') return {q, next_line::ends};
      return {q, line_end_at(q + 1) == 0 ? next_line::joins : next_line::unknown};
    }
  }

  // The entry that a pattern sees from q on, and the byte after it: an
  // escape backslash gives way to its line end, and a line end that a '2'
  // line follows is joined first; a line end that ends the record is the
  // line feed. A tab stands as itself: no pattern takes its '{' there.
  // False where that is not known.
  bool entry_at(const unsigned char* q, int& value, const unsigned char*& after) const noexcept {
    for (;;) {
      const unsigned char* line_end = q;
      if (q < in_end_ && escapable(q)) {
        const int ending = line_end_at(q + 1);
        if (ending < 0) return false;
        if (ending > 0) line_end = q + 1;
      }
      const int ending = line_end_at(line_end);
      if (ending < 0) return false;
      if (ending == 0) {
        value = *q;
        after = q + 1;
        return true;
      }
      const next_line next = line_after(line_end + ending);
      if (next.what == next_line::unknown) return false;
      if (next.what == next_line::ends) {
        value = '\n';
        after = line_end;
        return true;
      }
      q = next.at + 1;
    }
  }

  // Whether reading converts the '%' at q, read with no keyword in progress,
  // for to_ampersand: it and the next two bytes are '%' X '%'. (At a '%'
  // this pass looks at, no keyword is in progress: one that began before it
  // has been converted, or a line end or another byte came between.)
  bool converted_at(const unsigned char* q) const noexcept {
    return in_end_ - q >= 3 && is_keyword_letter(q[1]) && q[2] == '%';
  }

  // --- Emitting -------------------------------------------------------------

  // Stores `width` bytes at c.out, of which the first `kept` count; always
  // within the room that the step checked.
  void store(cursor& c, const unsigned char* bytes, std::ptrdiff_t width,
             std::ptrdiff_t kept) const noexcept {
    check_invariant(out_end_ - c.out >= width, "whole-record pass stores past the room it checked");
    std::memcpy(c.out, bytes, static_cast<std::size_t>(width));
    c.out += kept;
  }

  bool ends_needing_escape(const cursor& c) const noexcept {
    return escape_line_ends_ && (c.last_written == ' ' || c.last_written == '\\');
  }

  // When `wanted`, a line feed (with `with_two`, a break: line feed and
  // '2'); without a branch on `wanted`. An escape backslash comes first when
  // the line ends in a space or a backslash. A length break is the same as
  // an inserted break: the line feed and the '2' emitted one after the other.
  template <bool writing>
  [[gnu::always_inline]] void line_end_if(cursor& c, bool wanted, bool with_two) const noexcept {
    if constexpr (writing) {
      const int skip = ends_needing_escape(c) ? 0 : 1;
      const std::ptrdiff_t length = line_end_length_ - skip - (with_two ? 0 : 1);
      store(c, line_end_bytes_.data() + skip, line_end_width, wanted ? length : 0);
    }
    c.last_written = wanted ? (with_two ? '2' : '\n') : c.last_written;
    // After a line feed -1, so that the '2' which follows brings it to 0.
    c.line_length = wanted ? (with_two ? 0 : -1) : c.line_length;
    c.record_count += wanted ? 1 : 0;
  }

  // The length rule: a data entry that would be number max_length + 1 on
  // its line goes on a new one.
  template <bool writing>
  [[gnu::always_inline]] void make_room_on_line(cursor& c) const noexcept {
    if (c.line_length >= max_length_) line_end_if<writing>(c, true, true);
  }

  // A data entry (anything but a line feed).
  template <bool writing>
  [[gnu::always_inline]] void data(cursor& c, int e) const noexcept {
    make_room_on_line<writing>(c);
    if constexpr (writing) {
      const auto byte = static_cast<unsigned char>(e);
      store(c, &byte, 1, 1);
    }
    c.last_written = e;
    ++c.line_length;
  }

  // Whether `count` data entries fit on the current line without a break.
  bool fit_on_line(const cursor& c, std::int64_t count) const noexcept {
    return c.line_length + count <= max_length_;
  }

  // data() of two entries.
  template <bool writing>
  [[gnu::always_inline]] void data_pair(cursor& c, int first, int second) const noexcept {
    if (!fit_on_line(c, 2)) {
      data<writing>(c, first);
      data<writing>(c, second);
      return;
    }
    if constexpr (writing) {
      const std::array<unsigned char, 2> bytes = {static_cast<unsigned char>(first),
                                                  static_cast<unsigned char>(second)};
      store(c, bytes.data(), 2, 2);
    }
    c.last_written = second;
    c.line_length += 2;
  }

  // data() of `count` input bytes in a row.
  template <bool writing>
  [[gnu::always_inline]] void data_run(cursor& c, const unsigned char* run,
                                       std::ptrdiff_t count) const noexcept {
    // Most runs end on their line: one copy of short_run bytes, the room
    // past the run taking what goes beyond it, and no branch on an empty run.
    if (count <= short_run && fit_on_line(c, count) && in_end_ - run >= short_run) {
      if constexpr (writing) store(c, run, short_run, count);
      c.line_length += count;
      const int last = run[count - 1 + (count == 0 ? 1 : 0)];  // not a byte before the run
      c.last_written = count > 0 ? last : c.last_written;
      return;
    }
    while (count > 0) {
      make_room_on_line<writing>(c);
      // line_length is at least 0 here: a run never follows a line feed.
      const auto chunk = static_cast<std::ptrdiff_t>(
          std::min<std::int64_t>(count, max_length_ - c.line_length));
      if constexpr (writing) {
        // A short chunk as one 16-byte copy where the input has the bytes.
        if (chunk <= 16 && in_end_ - run >= 16) {
          store(c, run, 16, chunk);
        } else {
          store(c, run, chunk, chunk);
        }
      }
      c.line_length += chunk;
      run += chunk;
      count -= chunk;
      c.last_written = run[-1];
    }
  }

  const byte_set& stops_;  // may begin a pattern, or are not read plainly
  const std::int64_t max_length_;  // no limit: the largest value
  const bool break_at_fields_;
  const bool break_keywords_;
  const bool to_percent_;
  const bool to_ampersand_;
  const bool escape_line_ends_;
  const bool text_input_;
  const bool records_in_a_row_;
  // A break as stored: escape backslash, CR in text output, line feed, '2';
  // long enough for a store of line_end_width from its second byte.
  using line_end_text = std::array<unsigned char, 2 * line_end_width>;
  const line_end_text line_end_bytes_;
  const int line_end_length_;
  const unsigned char* in_end_ = nullptr;
  unsigned char* out_end_ = nullptr;
};

}  // namespace kelvor
