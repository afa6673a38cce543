// The record breaker's direct path: its main loop once more, for the
// settings and stream states that matter for speed.
//
// It does the same reads and steps in the same order as the window loop, on
// a copy of the same state (window, fill, line length, last written, end
// character, count), and stops before any read or step that it cannot do
// itself; the copy then goes back, so the window loop goes on from exactly the
// state it would have reached by itself. What differs is only how the work
// is done, each piece with the same effect:
//  - The window is held packed, one byte per entry, in a 64-bit word. In the
//    settings taken here no entry is ever the ampersand mark and the window
//    holds at most 5 entries between moves (reads stop at 4, a tab adds 2,
//    and the rows below emit their inserted breaks at once).
//  - A read takes the next byte straight from the input buffer, which is
//    what get() gives for it: any byte but a CR or Ctrl-Z, or in text mode a
//    CR LF with both bytes buffered, as one line feed. Before anything that
//    get() has to work at (a lone CR, a Ctrl-Z, the end of the buffer) the
//    direct path stops.
//  - An emission stores straight into the output buffer's room, where put()
//    would have stored the same bytes without writing the buffer out; each
//    move first makes sure of room for the most that it can store, so no
//    write can fail inside. In counting mode nothing is stored.
//  - A step's inserted break is emitted at once instead of being inserted
//    into the window and emitted from there: the same entries go out in the
//    same order and the same entries are left.
//  - plain_run() takes in one go the row 6 steps and plain reads that the
//    loop would make up to the next entry that can start a pattern (see there).
//  - Once the window holds only bytes of the input as they were read,
//    on_input() runs the loop on the input buffer itself: the steps of the
//    field markers and keywords there, the row 6 runs between them in one go,
//    and past_stop() the tabs, joined line ends and record ends that follow
//    the usual pattern; anything else goes back to the packed window.
// Each of these says why it is the same as the loop where it is defined.
// Not taken with to_ampersand (its keyword reads) or a length limit under 8.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "settings/run_settings.h"
#include "reformat/byte_classes.h"
#include "reformat/keyword_state.h"
#include "reformat/record_window.h"

namespace kelvor {

class direct_path {
 public:
  // The state that the direct path shares with the window loop.
  struct shared {
    record_window::entries window;
    int window_fill;
    std::int64_t line_length;
    int last_written;
    int end_char;
    std::uint64_t record_count;
  };

  // Bytes read from the input span and stored into the output room.
  struct progress {
    std::size_t read = 0;
    std::size_t stored = 0;
  };

  static bool takes(const run_settings& settings) noexcept {
    return settings.keyword_mode != keyword_conversion::to_ampersand &&
           (!settings.break_at_length || settings.max_length >= 8);
  }

  direct_path(const run_settings& settings, bool escape_line_ends, const byte_classes& classes,
              bool text_input, bool text_output) noexcept
      : classes_(classes.of.data()),
        front_set_(classes.front),
        any_set_(classes.record),
        read_set_(classes.read),
        max_length_(settings.break_at_length ? settings.max_length
                                             : std::numeric_limits<std::int64_t>::max()),
        break_at_fields_(settings.break_at_fields),
        break_keywords_(settings.break_keywords),
        to_percent_(settings.keyword_mode == keyword_conversion::to_percent),
        escape_line_ends_(escape_line_ends),
        text_input_(text_input),
        text_output_(text_output) {}

  // Goes on from `state`, reading `input` and storing into `room` (unused
  // when counting).
  template <bool writing>
  progress run(shared& state, std::span<const unsigned char> input,
               std::span<unsigned char> room) noexcept {
    if (state.window_fill > max_held) return {};
    if (!load(state)) return {};
    in_ = input.data();
    in_end_ = input.data() + input.size();
    out_ = room.data();
    out_end_ = room.data() + room.size();
    loop<writing>();
    store_back(state);
    return {static_cast<std::size_t>(in_ - input.data()),
            static_cast<std::size_t>(out_ - room.data())};
  }

 private:
  static constexpr int max_held = 5;
  // The most one step stores: six entries, each with at most a length break
  // (backslash, CR LF, '2') and itself, or an escape backslash and CR LF.
  static constexpr std::ptrdiff_t step_room = 32;
  // The room that on_input() wants for a move: a run of 16 entries or more
  // (see its budget) and a step after it.
  static constexpr std::ptrdiff_t input_room = 2 * step_room + 2 * 16;
  static constexpr std::uint64_t ones = 0x0101010101010101ULL;

  bool load(const shared& state) noexcept {
    window_ = 0;
    for (int i = 0; i < state.window_fill; ++i) {
      const int e = state.window[record_window::at(i)];
      if (e < 0 || e > 255) return false;
      window_ |= static_cast<std::uint64_t>(e) << (8 * i);
    }
    fill_ = state.window_fill;
    line_length_ = state.line_length;
    last_written_ = state.last_written;
    end_char_ = state.end_char;
    record_count_ = state.record_count;
    return true;
  }

  void store_back(shared& state) const noexcept {
    for (int i = 0; i < fill_; ++i) state.window[record_window::at(i)] = entry(i);
    state.window_fill = fill_;
    state.line_length = line_length_;
    state.last_written = last_written_;
    state.end_char = end_char_;
    state.record_count = record_count_;
  }

  // The window loop's main loop: with keyword_state always `outside` here,
  // read while the record goes on and fewer than 4 entries are held, else step.
  template <bool writing>
  void loop() noexcept {
    for (;;) {
      if (end_char_ != 0) {
        if (fill_ == 0) return;
      } else if (fill_ == 0 && last_written_ != '\n' && read_plainly(in_, in_ + 4) == in_ + 4 &&
                 (!writing || out_end_ - out_ >= input_room)) {
        // Four plain reads into the empty window (none of them ends the
        // record, as the last entry written was no line feed).
        on_input<writing>(in_, in_);
        continue;
      } else if (fill_ < 4) {
        if (!read()) return;
        continue;
      }
      if (writing && out_end_ - out_ < step_room) return;
      if (end_char_ != 0 || !plain_run<writing>()) step<writing>();
    }
  }

  // --- The packed window ---

  int entry(int index) const noexcept { return static_cast<int>((window_ >> (8 * index)) & 0xFF); }

  static std::uint64_t low_bytes(int count) noexcept {
    return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
  }

  void append(int e) noexcept {
    window_ |= static_cast<std::uint64_t>(e) << (8 * fill_);
    ++fill_;
  }

  void set_entry(int index, int e) noexcept {
    window_ = (window_ & ~(std::uint64_t{0xFF} << (8 * index))) |
              (static_cast<std::uint64_t>(e) << (8 * index));
  }

  // window_drop() of k entries at `pos`; entries past the fill stay 0.
  void drop_at(int pos, int k) noexcept {
    const std::uint64_t kept_high = pos + k >= 8 ? 0 : window_ >> (8 * (pos + k));
    window_ = (window_ & low_bytes(pos)) | (pos >= 8 ? 0 : kept_high << (8 * pos));
    fill_ -= k;
  }

  void truncate(int count) noexcept {
    window_ &= low_bytes(count);
    fill_ = count;
  }

  // The lowest index below `count` whose entry is `value`, or -1.
  int find(int value, int count) const noexcept {
    const std::uint64_t x = (window_ ^ (ones * static_cast<std::uint64_t>(value))) | ~low_bytes(count);
    const std::uint64_t zero = (x - ones) & ~x & (ones * 0x80);
    return zero == 0 ? -1 : std::countr_zero(zero) / 8;
  }


  // --- Reading: read_one() of a character that is there ---

  bool read() noexcept {
    if (in_ == in_end_) return false;
    int ch = *in_;
    if (text_input_ && (ch == '\r' || ch == 0x1A)) {
      if (ch != '\r' || in_end_ - in_ < 2 || in_[1] != '\n') return false;
      ch = '\n';
      ++in_;
    }
    ++in_;
    int first = fill_;  // where ch's entries begin
    if (escape_line_ends_ && ch == '\n' && fill_ > 0 && entry(fill_ - 1) == '\\') {
      first = fill_ - 1;
      set_entry(first, '\n');
    } else if (ch == '\t') {
      append('{');
      append('*');
    } else {
      append(ch);
    }
    const int before = first > 0 ? entry(first - 1) : last_written_;
    if (before == '\n' && ch != '2') {
      truncate(first);
      if (ch != '\n' && ch != 0) end_char_ = ch;
    }
    return true;
  }

  // --- Steps: step() with the breaks emitted at once ---

  // Inlined, as the rest of the loop is, so that its state stays in registers.
  template <bool writing>
  [[gnu::always_inline]] void step() noexcept {
    // Row 1.
    for (int pos = find('\n', std::min(fill_ - 1, 4)); pos >= 0 && pos < 4 && pos + 1 < fill_;
         ++pos) {
      if (entry(pos) == '\n' && entry(pos + 1) == '2') {
        drop_at(pos, 2);
        return;
      }
    }
    const bool mid_line = line_length_ > 0;
    const int front = entry(0);
    if (break_at_fields_ && mid_line) {
      // Rows 2 and 3: the break, then '{' '.' or '}'.
      if (fill_ >= 2 && front == '{' && entry(1) == '.') return emit_after_break<writing>(2);
      if (front == '}') return emit_after_break<writing>(1);
    }
    if (to_percent_ && begins_keyword('&')) return convert_keyword<writing>(mid_line);
    // Row 5: '%' X, then the break; the closing '%' stays at the front.
    if (break_keywords_ && begins_keyword('%') && line_length_ + 2 < max_length_) {
      emit_front<writing>(2);
      emit_break<writing>();
      return;
    }
    emit_front<writing>(1);
  }

  bool begins_keyword(int opener) const noexcept {
    return fill_ >= 3 && entry(0) == opener && is_keyword_letter(entry(1)) && entry(2) == opener;
  }

  template <bool writing>
  void emit_after_break(int count) noexcept {
    emit_break<writing>();
    emit_front<writing>(count);
  }

  // Row 4: '%' X '%' on a line of its own, then a line feed: the record's own
  // one, or a break whose '2' stays at the front.
  template <bool writing>
  void convert_keyword(bool mid_line) noexcept {
    if (mid_line) emit_break<writing>();
    emit<writing>('%');
    emit<writing>(entry(1));
    emit<writing>('%');
    emit<writing>('\n');
    if (fill_ > 3 && entry(3) == '\n') {
      drop_at(0, 4);
    } else {
      drop_at(0, 3);
      window_ = (window_ << 8) | '2';
      ++fill_;
    }
  }

  // Emits the first `count` entries and drops them.
  template <bool writing>
  void emit_front(int count) noexcept {
    for (int i = 0; i < count; ++i) emit<writing>(entry(i));
    drop_at(0, count);
  }

  template <bool writing>
  void emit_break() noexcept {
    emit<writing>('\n');
    emit<writing>('2');
  }

  template <bool writing>
  void store(int ch) noexcept {
    if constexpr (writing) {
      if (ch == '\n' && text_output_) *out_++ = '\r';
      *out_++ = static_cast<unsigned char>(ch);
    }
  }

  bool ends_needing_escape() const noexcept {
    return escape_line_ends_ && (last_written_ == ' ' || last_written_ == '\\');
  }

  template <bool writing>
  void length_break() noexcept {
    if (ends_needing_escape()) store<writing>('\\');
    store<writing>('\n');
    store<writing>('2');
    last_written_ = '2';
    line_length_ = 0;
    ++record_count_;
  }

  // emit_entry() of a character entry.
  template <bool writing>
  void emit(int e) noexcept {
    if (e != '\n' && line_length_ >= max_length_) length_break<writing>();
    if (e == '\n' && ends_needing_escape()) store<writing>('\\');
    store<writing>(e);
    last_written_ = e;
    if (e == '\n') {
      line_length_ = -1;
      ++record_count_;
    } else {
      ++line_length_;
    }
  }

  // --- Plain runs ---
  //
  // With S the window (f entries, f >= 4 at a step) followed by the entries
  // that the next reads would add: a byte whose class has no record_read bit
  // is read plainly, as one entry of its own, and the record-end test finds
  // no line feed before it as long as none is among the entries. The steps
  // look at their front entry, and row 1 at line feeds among the first four.
  // So while S[k] has no record_front bit (the line feed has it) and no line
  // feed stands in S[k..k+3], the step at k is row 6 and emits S[k]; after
  // it the loop reads until it holds 4 entries again. Up to the first k = m
  // at which that may fail, the loop emits S[0..m) and, right after the step
  // of S[m - 1], holds S[m..max(f, m + 3)) with max(0, m + 3 - f) bytes read:
  // the state taken here. Gives false when m would be 0.
  template <bool writing>
  bool plain_run() noexcept {
    const int f = fill_;
    std::ptrdiff_t m = unlimited;
    if (const int front_at = front_set_.first_in_word(window_, f); front_at < f) m = front_at;
    if (const int line_feed = find('\n', f); line_feed >= 0) {
      m = std::min<std::ptrdiff_t>(m, line_feed - 3);
    }
    if (m <= 0) return false;

    // Bytes of the input that can matter: up to S[m + 3].
    std::ptrdiff_t limit = std::min<std::ptrdiff_t>(in_end_ - in_, m + 3 - f);
    if (writing) limit = std::min(limit, emit_budget() - f);
    const std::ptrdiff_t n = plain_bytes(std::max<std::ptrdiff_t>(limit, 0), m);
    m = std::min<std::ptrdiff_t>(m, f + n - 3);
    if (m <= 0) return false;

    emit_window<writing>(static_cast<int>(std::min<std::ptrdiff_t>(m, f)));
    if (m >= f) {
      emit_run<writing>(in_, m - f);
      on_input<writing>(in_ + (m - f), in_ + (m + 3 - f));
      return true;
    }
    const std::ptrdiff_t read = std::max<std::ptrdiff_t>(0, m + 3 - f);
    for (std::ptrdiff_t k = 0; k < read; ++k) append(in_[k]);
    in_ += read;
    return true;
  }

  // --- Steps on the input ---
  //
  // Once a plain run has emitted the whole window, the window holds bytes of
  // the input just as they were read: it is the input from `at` up to
  // `read_to`. While every byte that the loop reads is read plainly (no tab,
  // line feed, CR or Ctrl-Z) that stays so, and the loop runs on the input
  // alone: no record-end test or escape can apply to a plain read, and no
  // line feed can stand in the window for row 1, so each step is one of rows
  // 2 to 6 on at[0..4). Row 4 leaves the '2' of its break at the front; the
  // step after it emits that '2' by row 6 once at[3..6) are read plainly.
  // Before a read that is not plain, or the end of the buffer or room, the
  // window goes back into the packed word (hand_back()).
  template <bool writing>
  void on_input(const unsigned char* at, const unsigned char* read_to) noexcept {
    for (;;) {
      // Room for a step, or for past_stop(), or for a run within the budget
      // and the step after it.
      if (writing && out_end_ - out_ < input_room) return hand_back(false, at, read_to);
      const std::ptrdiff_t budget = writing ? (out_end_ - out_ - 2 * step_room) / 2 : unlimited;
      // With p the first byte that may start a pattern or is not read
      // plainly: the loop steps by row 6 from `at` on while the front is
      // before p and all it has read is plain, its reads reaching 4 entries
      // past the front. So up to p if p[0..4) are read plainly; else, with
      // z the first byte that is not, it steps up to z - 4 and reads z next,
      // holding z[-3..0), or only at[0..z - at) if z comes before at + 3.
      const ahead_bytes next_bytes = look_ahead(at, std::min(in_end_ - at, budget));
      const unsigned char* p = next_bytes.p;
      if (const unsigned char* z = next_bytes.plain_end; z < p + 4) {
        const unsigned char* w = std::max(at, z - 3);
        emit_run<writing>(at, w - at);
        const unsigned char* next = past_stop<writing>(w, z);
        if (next == nullptr) return hand_back(false, w, z);
        if (end_char_ != 0) return;
        // Held: next[0..3), and next[3] once it is read plainly.
        at = next;
        read_to = read_plainly(next, next + 4);
        continue;
      }
      emit_run<writing>(at, p - at);
      read_to = p + 4;
      at = front_step<writing>(p);  // where only the budget ended the run, by row 6
      if (at == nullptr) return hand_back(true, p + 3, read_plainly(p + 4, p + 6));
    }
  }

  // With the window at w[0..k) (1 to 3 entries, ordinary bytes but for an
  // escape backslash at the end) and a read of z = w + k next, z[0] a tab or
  // a line feed, the loop goes on as follows while it holds 4 entries or
  // more at each step, and each step there is a row 6 emission (the fronts
  // are ordinary, or a tab's '{' before its '*'; no pair for row 1):
  //  - A tab adds '{' '*'; with the three bytes x after it read plainly, the
  //    window's entries and '{' '*' are emitted one after the other (the step
  //    of '*' holds x[0..3)), and the loop then holds x[0..3) and reads x[3]
  //    next: gives x.
  //  - A line feed takes the place of an escape backslash, if any, leaving
  //    the entries b. Then the next line's first character y:
  //    - y is '2': row 1 joins the pair at the first step, and reads follow;
  //      with the three bytes d after the '2' read plainly, the entries b are
  //      emitted one after the other (the last of them with d[0..3) held), and
  //      the loop then holds d[0..3) and reads d[3] next: gives d.
  //    - y is any other character but a line feed or NUL: the record ends,
  //      and the steps emit the entries b and the line feed: gives y + 1,
  //      with the window empty and end_char_ set.
  // Gives nullptr where that does not hold, having done nothing.
  template <bool writing>
  const unsigned char* past_stop(const unsigned char* w, const unsigned char* z) noexcept {
    const auto k = static_cast<int>(z - w);
    if (z == in_end_ || k == 0) return nullptr;
    if (*z == '\t') {
      if (!ordinary(w, k) || read_plainly(z + 1, z + 4) < z + 4) return nullptr;
      emit_all<writing>(w, k);
      emit_plain<writing>('{');
      emit_plain<writing>('*');
      return z + 1;
    }
    const unsigned char* y = z + 1;
    if (text_input_ && *z == '\r' && in_end_ - z >= 2 && z[1] == '\n') {
      ++y;
    } else if (*z != '\n') {
      return nullptr;
    }
    if (y == in_end_) return nullptr;
    const int kept = escape_line_ends_ && w[k - 1] == '\\' ? k - 1 : k;
    if (!ordinary(w, kept)) return nullptr;
    if (*y == '2') {
      if (read_plainly(y + 1, y + 4) < y + 4) return nullptr;
      emit_all<writing>(w, kept);
      return y + 1;
    }
    if (*y == '\n' || *y == 0 || (text_input_ && (*y == '\r' || *y == 0x1A))) return nullptr;
    emit_all<writing>(w, kept);
    emit<writing>('\n');
    end_char_ = *y;
    window_ = 0;
    fill_ = 0;
    in_ = y + 1;
    return y + 1;
  }

  bool ordinary(const unsigned char* p, int count) const noexcept {
    for (int i = 0; i < count; ++i) {
      if (classes_[p[i]] != byte_class::ordinary) return false;
    }
    return true;
  }

  template <bool writing>
  void emit_all(const unsigned char* p, int count) noexcept {
    for (int i = 0; i < count; ++i) emit_plain<writing>(p[i]);
  }

  struct ahead_bytes {
    const unsigned char* p;          // the first of `any_set_` in at[0..ahead), or at + ahead
    const unsigned char* plain_end;  // the first not read plainly from at up to p + 4
  };

  // With at[0..read_to - at) known to be read plainly and ahead >= 4 or the
  // rest of the buffer: from one 16-byte look where that suffices.
  ahead_bytes look_ahead(const unsigned char* at, std::ptrdiff_t ahead) const noexcept {
    if (ahead >= 16 && any_set_.by_vector() && read_set_.by_vector()) {
      if (const unsigned special = any_set_.mask16(at); special != 0) {
        const int p = std::countr_zero(special);
        if (p <= 12) {
          // Bytes not read plainly are in any_set_ too, so none comes before p.
          const unsigned stop = read_set_.mask16(at) | (1U << (p + 4));
          return {at + p, at + std::countr_zero(stop)};
        }
      }
    }
    const unsigned char* p = at + any_set_.first_in(at, static_cast<std::size_t>(ahead));
    return {p, read_plainly(p, p + 4)};
  }

  bool read_plainly(unsigned char b) const noexcept {
    return (classes_[b] & byte_class::record_read) == 0;
  }

  // The end of the bytes from `from` up to `to` that are buffered and read
  // plainly.
  const unsigned char* read_plainly(const unsigned char* from, const unsigned char* to) const noexcept {
    if (to - from == 4 && in_end_ - from >= 4 &&
        ((classes_[from[0]] | classes_[from[1]] | classes_[from[2]] | classes_[from[3]]) &
         byte_class::record_read) == 0) {
      return to;  // the usual case, with one branch
    }
    const unsigned char* end = std::min(to, in_end_);
    while (from < end && read_plainly(*from)) ++from;
    return from;
  }

  // The step with the window at p[0..4), all read plainly; gives where the
  // window then begins, or nullptr when row 4 left its '2' in front and the
  // step after it cannot be taken here.
  template <bool writing>
  const unsigned char* front_step(const unsigned char* p) noexcept {
    const bool mid_line = line_length_ > 0;
    if (break_at_fields_ && mid_line) {
      if (p[0] == '{' && p[1] == '.') return emit_input_after_break<writing>(p, 2);
      if (p[0] == '}') return emit_input_after_break<writing>(p, 1);
    }
    if (to_percent_ && p[0] == '&' && is_keyword_letter(p[1]) && p[2] == '&') {
      if (mid_line) emit_break<writing>();
      emit<writing>('%');
      emit<writing>(p[1]);
      emit<writing>('%');
      emit<writing>('\n');
      if (read_plainly(p + 4, p + 6) < p + 6) return nullptr;
      emit<writing>('2');
      return p + 3;
    }
    if (break_keywords_ && p[0] == '%' && is_keyword_letter(p[1]) && p[2] == '%' &&
        line_length_ + 2 < max_length_) {
      // Below the limit both fit the line.
      store_data<writing>(p, 2);
      emit_break_now<writing>();
      return p + 2;
    }
    emit_plain<writing>(p[0]);
    return p + 1;
  }

  template <bool writing>
  const unsigned char* emit_input_after_break(const unsigned char* p, int count) noexcept {
    emit_break_now<writing>();
    store_data<writing>(p, count);  // at most 2 at the start of a line: within any limit here
    return p + count;
  }

  // emit_break(): as emit() does the line feed and the '2' after it (at line
  // length -1 no limit taken here breaks), which is what length_break() does.
  template <bool writing>
  void emit_break_now() noexcept {
    length_break<writing>();
  }

  // emit_plain() of `count` data bytes that fit the current line.
  template <bool writing>
  void store_data(const unsigned char* p, int count) noexcept {
    for (int i = 0; i < count; ++i) store<writing>(p[i]);
    line_length_ += count;
    last_written_ = p[count - 1];
  }

  // The window back in the packed word: the '2' of a row 4 break when
  // `two_first`, then the input from `at` up to `read_to`, read.
  void hand_back(bool two_first, const unsigned char* at, const unsigned char* read_to) noexcept {
    window_ = 0;
    fill_ = 0;
    if (two_first) append('2');
    for (const unsigned char* b = at; b < read_to; ++b) append(*b);
    in_ = read_to;
  }

  static constexpr std::ptrdiff_t unlimited = std::numeric_limits<std::ptrdiff_t>::max() / 4;

  // How many of the next `limit` input bytes are read plainly, up to two past
  // the first that may start a pattern; lowers `m` to that one's place in S.
  std::ptrdiff_t plain_bytes(std::ptrdiff_t limit, std::ptrdiff_t& m) const noexcept {
    auto n = static_cast<std::ptrdiff_t>(any_set_.first_in(in_, static_cast<std::size_t>(limit)));
    if (n == limit || (classes_[in_[n]] & byte_class::record_read) != 0) return n;
    m = std::min<std::ptrdiff_t>(m, fill_ + n);
    const std::ptrdiff_t end = std::min(limit, n + 3);
    for (++n; n < end && (classes_[in_[n]] & byte_class::record_read) == 0; ++n) {
    }
    return n;
  }

  // Entries a plain run may emit within the room: one byte each, and a
  // length break of four bytes at the start and then once every 8 at most;
  // so at least step_room bytes of the room stay free.
  std::ptrdiff_t emit_budget() const noexcept { return (out_end_ - out_ - step_room) / 2; }

  // Emits the first `count` entries, all of them data entries, and drops
  // them: with one store of the window's word when no length break falls
  // among them (the 8 bytes fit the room that stays free).
  template <bool writing>
  void emit_window(int count) noexcept {
    if (std::endian::native == std::endian::little && line_length_ + count <= max_length_) {
      if constexpr (writing) {
        std::memcpy(out_, &window_, sizeof window_);
        out_ += count;
      }
      line_length_ += count;
      last_written_ = entry(count - 1);
    } else {
      for (int k = 0; k < count; ++k) emit_plain<writing>(entry(k));
    }
    drop_at(0, count);
  }

  // emit() of a data entry (no line feed).
  template <bool writing>
  void emit_plain(int e) noexcept {
    if (line_length_ >= max_length_) length_break<writing>();
    store<writing>(e);
    last_written_ = e;
    ++line_length_;
  }

  // emit_plain() of `count` input bytes in a row.
  template <bool writing>
  void emit_run(const unsigned char* run, std::ptrdiff_t count) noexcept {
    while (count > 0) {
      if (line_length_ >= max_length_) length_break<writing>();
      // line_length_ is at least 0 here: a line feed is never part of a run.
      const auto chunk = static_cast<std::ptrdiff_t>(
          std::min<std::int64_t>(count, max_length_ - line_length_));
      if constexpr (writing) {
        // A short chunk as one 16-byte copy where the input has the bytes; the
        // room that stays free takes what goes past the chunk.
        if (chunk <= 16 && in_end_ - run >= 16) {
          std::memcpy(out_, run, 16);
        } else {
          std::memcpy(out_, run, static_cast<std::size_t>(chunk));
        }
        out_ += chunk;
      }
      line_length_ += chunk;
      run += chunk;
      count -= chunk;
      last_written_ = run[-1];
    }
  }

  const unsigned char* classes_;
  const byte_set& front_set_;  // may start a pattern at the front
  const byte_set& any_set_;    // that, or not read plainly
  const byte_set& read_set_;   // not read plainly
  const std::int64_t max_length_;  // no limit: the largest value
  const bool break_at_fields_;
  const bool break_keywords_;
  const bool to_percent_;
  const bool escape_line_ends_;
  const bool text_input_;
  const bool text_output_;

  std::uint64_t window_ = 0;  // entry i in bits 8i..8i+7; 0 past the fill
  int fill_ = 0;
  std::int64_t line_length_ = 0;
  int last_written_ = 0;
  int end_char_ = 0;
  std::uint64_t record_count_ = 0;
  const unsigned char* in_ = nullptr;
  const unsigned char* in_end_ = nullptr;
  unsigned char* out_ = nullptr;
  unsigned char* out_end_ = nullptr;
};

}  // namespace kelvor
