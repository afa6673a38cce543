// The record breaker for a record that lies whole in the input buffer: one
// lean pass over its bytes, straight into the output buffer's room.
//
// For a length limit of 8 or more (or none), what the window loop writes for
// a record comes to a rule over the record's data as it is read, with the
// record's line ends joined (rows 1 to 6 and the reading rules, seen from
// outside the window):
//  - A run of bytes that start no pattern and need no translation goes out
//    entry by entry (row 6, with the length breaks of emitting).
//  - A tab goes out as '{' '*'.
//  - With to_ampersand, '%' X '%' as read, three bytes in a row, becomes
//    '&' X '&' and goes out as data; its closing '%' opens nothing.
//  - '{' '.' and '}' begin a new line unless they begin one (rows 2 and 3);
//    '%' X '%' is broken after its X below the limit, its closing '%'
//    starting the next step (row 5). A pattern's later entries may follow a
//    line end that a '2' line joins: the loop reads 4 entries before a step
//    and row 1 joins before the patterns are looked at.
//  - '&' X '&' becomes '%' X '%' on a line of its own (row 4). The entry
//    after it is the record's line feed when a line end follows it at once
//    (the '2' of a following line is not read yet then, and an escape
//    backslash before the line end is still itself), which goes out in the
//    same step; otherwise a break, whose '2' the next step emits.
//  - At a line end an escape backslash before it gives way to it; empty
//    lines and NULs after it vanish, and the next line's first character
//    decides: a '2' joins, anything else ends the record after the line
//    feed goes out.
// Where that does not decide a record (part of it is not buffered yet, too
// little room, a Ctrl-Z that only the stream can tell, a bare '2' line,
// whose line end can meet an escape backslash the window still holds, or a
// '2' as the last byte there, which the end of the data may drop instead)
// the pass gives up. Nothing is taken as read or written before the record
// has ended, so the window loop then does the record from its start as if
// the pass had not been tried. The differential fuzz target holds the two to
// the same bytes, counts and results.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "settings/run_settings.h"
#include "reformat/byte_classes.h"
#include "reformat/keyword_state.h"

namespace kelvor {

class whole_record {
 public:
  struct outcome {
    bool finished = false;  // when false, nothing below counts
    int end_char = 0;       // the first character of the next line
    std::uint64_t record_count = 0;
    std::size_t read = 0;    // bytes of the input span, the end character included
    std::size_t stored = 0;  // bytes of the room
  };

  static bool takes(const run_settings& settings) noexcept {
    return !settings.break_at_length || settings.max_length >= 8;
  }

  whole_record(const run_settings& settings, bool escape_line_ends, const byte_classes& classes,
               bool text_input, bool text_output, bool records_in_a_row) noexcept
      : specials_(classes.record),
        max_length_(settings.break_at_length ? settings.max_length
                                             : std::numeric_limits<std::int64_t>::max()),
        break_at_fields_(settings.break_at_fields),
        break_keywords_(settings.break_keywords),
        to_percent_(settings.keyword_mode == keyword_conversion::to_percent),
        to_ampersand_(settings.keyword_mode == keyword_conversion::to_ampersand),
        escape_line_ends_(escape_line_ends),
        text_input_(text_input),
        records_in_a_row_(records_in_a_row),
        line_end_bytes_(text_output ? std::array<unsigned char, 8>{'\\', '\r', '\n', '2'}
                                    : std::array<unsigned char, 8>{'\\', '\n', '2'}),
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
      done.finished = true;
      done.end_char = *first;
      // As the window loop finishes: an unfinished last line counts too.
      done.record_count += c.record_count + (c.last_written != '\n' ? 1 : 0);
      done.read = static_cast<std::size_t>(first + 1 - input.data());
      done.stored = writing ? static_cast<std::size_t>(c.out - room.data()) : 0;
      if (!records_in_a_row_ || *first != '1' || (writing && c.out == out_end_)) return done;
      if constexpr (writing) *c.out++ = '1';
      c = cursor{first + 1, c.out, 0, '1', 0};
    }
  }

 private:
  // The bytes looked at together for the ones that matter.
  static constexpr int block_width = 64;
  // The most that a short run's copy takes.
  static constexpr int short_run = 32;
  // The input that a move wants: a block, and after its last byte the bytes
  // of a pattern and its line end, short of a join.
  static constexpr std::ptrdiff_t input_ahead = block_width + 16;
  // The room that a move wants: a run of a block's entries with its length
  // breaks (every 8 entries at most, 4 bytes each), the bytes that a short
  // copy may store past a run, and the most that one special byte adds
  // (row 4 with both breaks) with the 4 bytes a break may store past itself.
  static constexpr std::ptrdiff_t room_needed = block_width + block_width / 2 + short_run + 32;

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
      // The bytes that matter in the next block, found at once and taken
      // one by one: where the next one lies does not wait on what the last
      // one did, so the processor can look ahead.
      const unsigned char* const block = c.in;
      const unsigned char* const block_end = block + block_width;
      for (std::uint64_t pending = specials_in_block(block); pending != 0;) {
        const unsigned char* s = block + std::countr_zero(pending);
        pending &= pending - 1;
        if (s < c.in) continue;  // the step before took it
        if (writing && out_end_ - c.out < room_needed) return nullptr;
        const int ch = *s;
        if (ch == '\n' || (ch == '\r' && text_input_ && s[1] == '\n')) {
          const int ending = ch == '\n' ? 1 : 2;
          if (const step_end e = at_line_end<writing>(c, s, ending); !e.goes_on) return e.first;
          continue;
        }
        emit_run<writing>(c, c.in, s - c.in);
        c.in = s + 1;
        switch (ch) {
          case '\r':
            if (!text_input_) return nullptr;
            emit_data<writing>(c, '\r');  // a lone CR, read as it is
            continue;
          case '\t':
            emit_pair<writing>(c, '{', '*');
            continue;
          case '}':
            if (!break_at_fields_) return nullptr;
            break_if<writing>(c, c.line_length > 0);  // row 3
            emit_data<writing>(c, '}');
            continue;
          case '{':
            if (!break_at_fields_ || !field_opening<writing>(c, s)) return nullptr;
            continue;
          case '%':
            if (to_ampersand_ && converted_at(s)) {
              emit_data<writing>(c, '&');
              emit_data<writing>(c, s[1]);
              emit_data<writing>(c, '&');
              c.in = s + 3;
            } else if (!break_keywords_) {
              emit_data<writing>(c, '%');  // to_ampersand reads it, and it converts nothing
            } else if (const step_end e = keyword<writing>(c, s); !e.goes_on) {
              return e.first;
            }
            continue;
          case '&':
            if (!to_percent_) return nullptr;
            if (const step_end e = keyword<writing>(c, s); !e.goes_on) return e.first;
            continue;
          default:
            return nullptr;  // a Ctrl-Z: only the stream can tell whether it is data
        }
      }
      if (c.in < block_end) {
        if (writing && out_end_ - c.out < room_needed) return nullptr;
        // An escape backslash at the end waits for what follows it.
        const std::ptrdiff_t take =
            block_end - c.in - (escape_line_ends_ && block_end[-1] == '\\' ? 1 : 0);
        emit_run<writing>(c, c.in, take);
        c.in += take;
      }
    }
  }

  // The line end of `ending` bytes at s, after the run from c.in; a '2'
  // line that joins it leaves c.in at that line's data.
  template <bool writing>
  [[gnu::always_inline]] step_end at_line_end(cursor& c, const unsigned char* s,
                                              int ending) const noexcept {
    const bool escaped = escape_line_ends_ && s > c.in && s[-1] == '\\';
    emit_run<writing>(c, c.in, s - c.in - (escaped ? 1 : 0));
    const next_line next = line_after(s + ending);
    if (next.what == next_line::joins) {
      c.in = next.at + 1;
      return step_end::going_on();
    }
    if (next.what == next_line::unknown) return step_end::unknown();
    emit_line_feed<writing>(c);
    return step_end::ended_before(next.at);
  }

  // '{' at s, rows 2 and 6. False where the entry after it is not known.
  template <bool writing>
  [[gnu::always_inline]] bool field_opening(cursor& c, const unsigned char* s) const noexcept {
    int second = s[1];
    const unsigned char* after = s + 2;
    // A '.' right after it is its entry; any other byte may end a line.
    if (second != '.' && !entry_at(s + 1, second, after)) return false;
    if (second == '.' && c.line_length > 0) {  // row 2
      length_break<writing>(c);
      emit_pair<writing>(c, '{', '.');
      c.in = after;
    } else {
      emit_data<writing>(c, '{');
    }
    return true;
  }

  // '%' (row 5) or '&' (row 4) at s, as an SCCS or Ostrane keyword or as
  // data.
  template <bool writing>
  [[gnu::always_inline]] step_end keyword(cursor& c, const unsigned char* s) const noexcept {
    const int ch = *s;
    int letter = 0;
    int closing = 0;
    const unsigned char* after = nullptr;
    if (is_keyword_letter(s[1]) && s[2] == ch) {
      // As written, nothing between: the entries are the bytes.
      letter = s[1];
      closing = ch;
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
    if (!is_keyword_letter(letter) || closing != ch ||
        (to_ampersand_ && converted_at(after - 1))) {
      emit_data<writing>(c, ch);
    } else if (ch == '%') {
      if (c.line_length + 2 < max_length_) {  // row 5; below the limit both fit the line
        emit_pair<writing>(c, '%', letter);
        length_break<writing>(c);
        c.in = after - 1;  // the closing '%' may open the next keyword
      } else {
        emit_data<writing>(c, '%');
      }
    } else {
      // Row 4: is the entry after the keyword the record's line feed? The
      // step comes once that entry is read, so an escape backslash there
      // is still itself (its line feed takes its place only later).
      const unsigned char* line_end = after;
      const int ending = line_end_at(line_end);
      if (ending < 0) return step_end::unknown();
      if (c.line_length > 0) length_break<writing>(c);
      emit_data<writing>(c, '%');
      emit_data<writing>(c, letter);
      emit_data<writing>(c, '%');
      emit_line_feed<writing>(c);
      c.in = after;
      if (ending > 0) {
        const next_line next = line_after(line_end + ending);
        if (next.what == next_line::unknown) return step_end::unknown();
        if (next.what == next_line::ends) return step_end::ended_before(next.at);
        c.in = next.at + 1;
      }
      emit_data<writing>(c, '2');  // the break's '2', or the next line's own
    }
    return step_end::going_on();
  }

  // Whether reading converts the '%' at q, read with no keyword under way,
  // for to_ampersand: it and the next two bytes are '%' X '%'. (At a '%'
  // this pass looks at, no keyword is under way: one that began before it
  // has been converted, or a line end or another byte came between.)
  bool converted_at(const unsigned char* q) const noexcept {
    return in_end_ - q >= 3 && is_keyword_letter(q[1]) && q[2] == '%';
  }

  // Bit i set when p[i] is in specials_, for p[0..block_width).
  std::uint64_t specials_in_block(const unsigned char* p) const noexcept {
    static_assert(block_width == 64);
    std::uint64_t found = 0;
    if (specials_.by_vector()) {
      for (int i = 0; i < block_width; i += 16) {
        found |= std::uint64_t{specials_.mask16(p + i)} << i;
      }
    } else {
      for (int i = 0; i < block_width; ++i) {
        found |= std::uint64_t{specials_.contains(p[i])} << i;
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
      if (escape_line_ends_ && q < in_end_ && *q == '\\') {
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

  // Stores the bytes of a break, or of the line feed alone, at c.out:
  // an escape backslash when the line ends needing one, a CR in text output,
  // the line feed, '2'. Four bytes are always stored (the room has them to
  // spare), so the choices cost no branch. Gives how many count.
  [[gnu::always_inline]] int store_line_end(cursor& c, bool with_two) const noexcept {
    const int skip = ends_needing_escape(c) ? 0 : 1;
    std::memcpy(c.out, line_end_bytes_.data() + skip, 4);
    return line_end_length_ - skip - (with_two ? 0 : 1);
  }

  bool ends_needing_escape(const cursor& c) const noexcept {
    return escape_line_ends_ && (c.last_written == ' ' || c.last_written == '\\');
  }

  // A break: as emitting writes one before an entry past the limit, and as
  // emitting the inserted line feed and '2' of rows 2 to 5 comes to.
  template <bool writing>
  [[gnu::always_inline]] void length_break(cursor& c) const noexcept {
    break_if<writing>(c, true);
  }

  // length_break() when `wanted`, without a branch on it.
  template <bool writing>
  [[gnu::always_inline]] void break_if(cursor& c, bool wanted) const noexcept {
    if constexpr (writing) {
      const int stored = store_line_end(c, true);
      c.out += wanted ? stored : 0;
    }
    c.last_written = wanted ? '2' : c.last_written;
    c.line_length = wanted ? 0 : c.line_length;
    c.record_count += wanted ? 1 : 0;
  }

  template <bool writing>
  [[gnu::always_inline]] void emit_line_feed(cursor& c) const noexcept {
    if constexpr (writing) c.out += store_line_end(c, false);
    c.last_written = '\n';
    c.line_length = -1;  // the '2' that follows brings it to 0
    ++c.record_count;
  }

  // Emitting a data entry (anything but a line feed).
  template <bool writing>
  [[gnu::always_inline]] void emit_data(cursor& c, int e) const noexcept {
    if (c.line_length >= max_length_) length_break<writing>(c);
    if constexpr (writing) *c.out++ = static_cast<unsigned char>(e);
    c.last_written = e;
    ++c.line_length;
  }

  // emit_data() of two entries.
  template <bool writing>
  [[gnu::always_inline]] void emit_pair(cursor& c, int first, int second) const noexcept {
    if (c.line_length + 2 > max_length_) {
      emit_data<writing>(c, first);
      emit_data<writing>(c, second);
      return;
    }
    if constexpr (writing) {
      c.out[0] = static_cast<unsigned char>(first);
      c.out[1] = static_cast<unsigned char>(second);
      c.out += 2;
    }
    c.last_written = second;
    c.line_length += 2;
  }

  // emit_data() of `count` input bytes in a row.
  template <bool writing>
  [[gnu::always_inline]] void emit_run(cursor& c, const unsigned char* run,
                                       std::ptrdiff_t count) const noexcept {
    // Most runs end on their line: one copy of short_run bytes, the room
    // past the run taking what goes beyond it, and no branch on an empty run.
    if (count <= short_run && c.line_length + count <= max_length_ &&
        in_end_ - run >= short_run) {
      if constexpr (writing) {
        std::memcpy(c.out, run, short_run);
        c.out += count;
      }
      c.line_length += count;
      const int last = run[count - 1 + (count == 0 ? 1 : 0)];  // not a byte before the run
      c.last_written = count > 0 ? last : c.last_written;
      return;
    }
    while (count > 0) {
      if (c.line_length >= max_length_) length_break<writing>(c);
      // line_length is at least 0 here: a run never follows a line feed.
      const auto chunk = static_cast<std::ptrdiff_t>(
          std::min<std::int64_t>(count, max_length_ - c.line_length));
      if constexpr (writing) {
        // A short chunk as one 16-byte copy where the input has the bytes;
        // the room past the chunk takes what goes beyond it.
        if (chunk <= 16 && in_end_ - run >= 16) {
          std::memcpy(c.out, run, 16);
        } else {
          std::memcpy(c.out, run, static_cast<std::size_t>(chunk));
        }
        c.out += chunk;
      }
      c.line_length += chunk;
      run += chunk;
      count -= chunk;
      c.last_written = run[-1];
    }
  }

  const byte_set& specials_;  // may start a pattern, or are not read plainly
  const std::int64_t max_length_;  // no limit: the largest value
  const bool break_at_fields_;
  const bool break_keywords_;
  const bool to_percent_;
  const bool to_ampersand_;
  const bool escape_line_ends_;
  const bool text_input_;
  const bool records_in_a_row_;
  // A break as stored: escape backslash, CR in text output, line feed, '2'.
  const std::array<unsigned char, 8> line_end_bytes_;
  const int line_end_length_;
  const unsigned char* in_end_ = nullptr;
  unsigned char* out_end_ = nullptr;
};

}  // namespace kelvor
