#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>

#include "reformat/byte_classes.h"
#include "reformat/format_record.h"
#include "reformat/keyword_state.h"
#include "reformat/record_breaker.h"
#include "reformat/record_direct.h"
#include "reformat/record_window.h"
#include "reformat/whole_record.h"

namespace kelvor {

namespace record_window {

void invariant_violated(const char* what, int window_fill) noexcept {
  std::fprintf(stderr, "kelvor: internal error: %s (window_fill %d)\n", what, window_fill);
  std::abort();
}

}  // namespace record_window

namespace {

using record_window::ampersand_mark;
using record_window::break_text;
using record_window::window_drop;
using record_window::window_insert;

enum class path {
  reference,  // the literal window algorithm, one character at a time
  bulk,       // the same, with runs that cannot change its outcome taken in bulk
};

// Runs the direct path from `state` on the streams' buffers and takes what
// it read and stored.
void run_direct(direct_path::shared& state, char_stream& input, char_stream* output,
                const run_settings& settings, bool escape_line_ends,
                const byte_classes& classes) noexcept {
  direct_path direct(settings, escape_line_ends, classes, input.text_mode(),
                     output != nullptr && output->text_mode());
  direct_path::progress done;
  if (output != nullptr) {
    done = direct.run<true>(state, input.buffered_input(), output->write_room());
    output->commit_output(done.stored);
  } else {
    done = direct.run<false>(state, input.buffered_input(), {});
  }
  input.consume_input(done.read);
}

whole_record::outcome try_whole_record(char_stream& input, char_stream* output,
                                       const run_settings& settings, bool escape_line_ends,
                                       const byte_classes& classes,
                                       bool records_in_a_row) noexcept {
  whole_record whole(settings, escape_line_ends, classes, input.text_mode(),
                     output != nullptr && output->text_mode(), records_in_a_row);
  if (output != nullptr) return whole.run<true>(input.buffered_input(), output->write_room());
  return whole.run<false>(input.buffered_input(), {});
}

// One call's state. Everything is reset per record; nothing is allocated.
template <path kind>
class record_breaker {
 public:
  record_breaker(char_stream& input, char_stream* output, const run_settings& settings,
                 int header_state, std::uint64_t& record_count,
                 const byte_classes* classes) noexcept
      : input_(input),
        output_(output),
        settings_(settings),
        escape_line_ends_(header_state > 1),
        record_count_(record_count),
        classes_(classes) {
    record_count_ = 0;
  }

  // Goes on from where the direct path stopped.
  record_breaker(char_stream& input, char_stream* output, const run_settings& settings,
                 int header_state, std::uint64_t& record_count, const byte_classes* classes,
                 const direct_path::shared& state) noexcept
      : record_breaker(input, output, settings, header_state, record_count, classes) {
    take_direct_state(state);
  }

  int run() noexcept {
    for (;;) {
      if constexpr (kind == path::bulk) {
        if (direct_) {
          run_direct();
          if (end_char_ != 0 && window_fill_ == 0) break;
        }
        if (end_char_ == 0 && keyword_ == keyword_state::outside) {
          const bulk_result done = take_bulk();
          if (done == bulk_result::progressed) continue;
          if (done == bulk_result::failed) return -1;
        }
      }
      if (end_char_ != 0) {
        if (window_fill_ == 0) break;
        if (!step()) return -1;
      } else if (window_fill_ < 4) {
        read_one();
      } else if (keyword_ == keyword_state::outside) {
        if (!step()) return -1;
      } else if (window_fill_ < 9) {
        read_one();  // a keyword may be under way: keep its entries the last ones
      } else if (!step()) {
        return -1;
      }
    }
    // The data ended without a line feed: the unfinished line counts too.
    if (last_written_ != '\n') ++record_count_;
    return end_char_;
  }

 private:
  int& entry(int index) noexcept { return window_[record_window::at(index)]; }

  std::span<int> window_from(int position) noexcept {
    return std::span<int>(window_).subspan(record_window::at(position));
  }

  void insert_break(int index) noexcept {
    window_fill_ = window_insert(window_, window_fill_, index, break_text);
    record_window::check_bound(window_fill_);
  }

  bool begins_keyword(int opener) noexcept {
    return window_fill_ >= 3 && entry(0) == opener && is_keyword_letter(entry(1)) &&
           entry(2) == opener;
  }

  void read_one() noexcept {
    const int ch = input_.get();
    if (ch < 0) {
      end_char_ = -1;
      // A last continuation line of nothing but its '2' has no data to join.
      if (window_fill_ >= 2 && entry(window_fill_ - 2) == '\n') --window_fill_;
    } else {
      int first = window_fill_;  // where ch's entries begin
      if (escape_line_ends_ && ch == '\n' && window_fill_ > 0 &&
          entry(window_fill_ - 1) == '\\') {
        first = window_fill_ - 1;  // the escape backslash gives way to the line feed
        entry(first) = '\n';
      } else if (ch == '\t') {
        entry(window_fill_++) = '{';
        entry(window_fill_++) = '*';
      } else {
        entry(window_fill_++) = ch;
      }
      record_window::check_bound(window_fill_);
      record_end_test(ch, first);
    }
    if (settings_.keyword_mode == keyword_conversion::to_ampersand) advance_keyword(ch);
  }

  // What follows a line feed decides whether the record goes on.
  void record_end_test(int ch, int first) noexcept {
    const int before = first > 0 ? entry(first - 1) : last_written_;
    if (before != '\n' || ch == '2') return;
    window_fill_ = first;  // an empty line, a NUL, or the next line's first character
    if (ch != '\n' && ch != 0) end_char_ = ch;
  }

  void advance_keyword(int ch) noexcept {
    if (keyword_ != keyword_state::after_letter) {
      keyword_ = keyword_state_before_letter(keyword_, ch);
      return;
    }
    keyword_ = keyword_state::outside;
    if (ch != '%') return;
    record_window::check_invariant(
        window_fill_ >= 3 && entry(window_fill_ - 1) == '%' &&
            is_keyword_letter(entry(window_fill_ - 2)) && entry(window_fill_ - 3) == '%',
        "keyword to mark is not the window's last three entries", window_fill_);
    entry(window_fill_ - 1) = ampersand_mark;
    entry(window_fill_ - 3) = ampersand_mark;
  }

  // One step at the front of the window; false when a write failed.
  bool step() noexcept {
    // Row 1: join a line feed and the '2' of a continuation line.
    for (int pos = 0; pos < 4 && pos + 1 < window_fill_; ++pos) {
      if (entry(pos) == '\n' && entry(pos + 1) == '2') {
        window_fill_ = pos + window_drop(window_from(pos), window_fill_ - pos, 2);
        return true;
      }
    }
    const bool mid_line = line_length_ > 0;
    // Rows 2 and 3: field markers start a new line unless they begin one.
    if (settings_.break_at_fields && mid_line) {
      if (window_fill_ >= 2 && entry(0) == '{' && entry(1) == '.') {
        insert_break(0);
        return emit(4);
      }
      if (window_fill_ >= 1 && entry(0) == '}') {
        insert_break(0);
        return emit(3);
      }
    }
    // Row 4: an Ostrane keyword becomes an SCCS keyword on a line of its own.
    if (settings_.keyword_mode == keyword_conversion::to_percent && begins_keyword('&')) {
      entry(0) = '%';
      entry(2) = '%';
      if (!(window_fill_ > 3 && entry(3) == '\n')) insert_break(3);
      if (!mid_line) return emit(4);
      insert_break(0);
      return emit(6);
    }
    // Row 5: the keyword break. Near the length limit the length break splits
    // the keyword instead (written as line_length + 2 < max_length so that no
    // max_length can overflow the test).
    if (settings_.break_keywords && begins_keyword('%') &&
        (!settings_.break_at_length || line_length_ + 2 < settings_.max_length)) {
      insert_break(2);
      return emit(4);
    }
    // Row 6.
    return emit(1);
  }

  // Emits the first `count` entries and drops them from the window.
  bool emit(int count) noexcept {
    for (int i = 0; i < count; ++i) {
      if (!emit_entry(entry(i))) return false;
    }
    window_fill_ = window_drop(window_, window_fill_, count);
    return true;
  }

  bool write(int ch) noexcept { return output_ == nullptr || output_->put(ch) == ch; }

  bool ends_needing_escape() const noexcept {
    return escape_line_ends_ && (last_written_ == ' ' || last_written_ == '\\');
  }

  bool length_break() noexcept {
    if (ends_needing_escape() && !write('\\')) return false;
    if (!write('\n') || !write('2')) return false;
    last_written_ = '2';
    line_length_ = 0;
    ++record_count_;  // only once both characters of the break are written
    return true;
  }

  bool emit_entry(int& e) noexcept {
    if (settings_.break_at_length && e != '\n' && line_length_ >= settings_.max_length) {
      if (!length_break()) return false;
    }
    if (e == '\n' && ends_needing_escape() && !write('\\')) return false;
    if (e == ampersand_mark) e = '&';
    if (!write(e)) return false;
    last_written_ = e;
    if (e == '\n') {
      line_length_ = -1;  // the '2' that follows brings it to 0
      ++record_count_;
    } else {
      ++line_length_;
    }
    return true;
  }

  // --- The direct path -----------------------------------------------------

  void run_direct() noexcept {
    direct_path::shared state{window_, window_fill_, line_length_, last_written_, end_char_,
                              record_count_};
    kelvor::run_direct(state, input_, output_, settings_, escape_line_ends_, *classes_);
    take_direct_state(state);
  }

  void take_direct_state(const direct_path::shared& state) noexcept {
    std::copy_n(state.window.begin(), state.window_fill, window_.begin());
    window_fill_ = state.window_fill;
    line_length_ = state.line_length;
    last_written_ = state.last_written;
    end_char_ = state.end_char;
    record_count_ = state.record_count;
  }

  // --- The bulk path -------------------------------------------------------
  //
  // Seen from outside, the window is a delay line while nothing special
  // happens: reads append at the end until it holds 4 entries, and each step
  // emits its front entry by row 6. Rows 1 to 5 look only at the front entry,
  // except row 1, which looks for a line feed among the first four. So with
  // S the window followed by the input that can be read plainly (no byte of
  // class record_read, and no line feed before it for the record-end test),
  // every step emits by row 6 up to the first index m at which S holds a
  // record_front entry, or a line feed 3 places ahead, or fewer than 4
  // entries are left. take_bulk() emits S[0..m) at once and leaves the window
  // and the input exactly as the character-at-a-time loop would before its
  // step at m: S[m..m+4) in the window (or the last 3 when S runs out).
  //
  // Timing counts too: the loop emits S[k] once it has read S up to k+3, so
  // a write that fails at S[k] leaves exactly that much of the input read.
  enum class bulk_result { none, progressed, failed };

  static constexpr std::ptrdiff_t unlimited = std::numeric_limits<std::ptrdiff_t>::max() / 4;

  bool front_special(int e) const noexcept {
    return e < 256 && (classes_->of[record_window::at(e)] & byte_class::record_front) != 0;
  }

  bulk_result take_bulk() noexcept {
    const std::ptrdiff_t fill = window_fill_;
    // The first index of S at which a step may be other than row 6.
    std::ptrdiff_t limit = unlimited;
    for (int i = 0; i < window_fill_; ++i) {
      const int e = entry(i);
      if (e == '\n') {
        limit = std::min<std::ptrdiff_t>(limit, i - 3);
        break;
      }
      if (front_special(e)) limit = std::min<std::ptrdiff_t>(limit, i);
    }
    if (limit <= 0) return bulk_result::none;

    // The record-end test takes a character read after a line feed.
    const int before = window_fill_ > 0 ? entry(window_fill_ - 1) : last_written_;
    const std::span<const unsigned char> available =
        before == '\n' ? std::span<const unsigned char>() : input_.buffered_input();
    const unsigned char* in = available.data();
    const auto& cls = classes_->of;
    // Bytes of the input beyond S[limit + 3] cannot matter.
    auto wanted = static_cast<std::ptrdiff_t>(available.size());
    if (limit != unlimited) wanted = std::min(wanted, std::max<std::ptrdiff_t>(0, limit + 4 - fill));
    std::ptrdiff_t n = 0;
    while (n < wanted && cls[in[n]] == byte_class::ordinary) ++n;
    if (n < wanted && (cls[in[n]] & byte_class::record_read) == 0) {
      // Read plainly, but it may start a pattern once at the front.
      limit = std::min(limit, fill + n);
      wanted = std::min(wanted, limit + 4 - fill);
      ++n;
      while (n < wanted && (cls[in[n]] & byte_class::record_read) == 0) ++n;
    }

    const std::ptrdiff_t m = std::min(limit, fill + n - 3);
    if (m <= 0) return bulk_result::none;
    // Input read by the time S[k] is emitted, and by the step at m.
    const auto read_by = [&](std::ptrdiff_t k) {
      return std::clamp<std::ptrdiff_t>(k + 4 - fill, 0, n);
    };

    const std::ptrdiff_t from_window = std::min(m, fill);
    for (std::ptrdiff_t k = 0; k < from_window; ++k) {
      if (!emit_entry(entry(static_cast<int>(k)))) {
        input_.consume_input(static_cast<std::size_t>(read_by(k)));
        return bulk_result::failed;
      }
    }
    if (m > fill) {
      const std::ptrdiff_t failed_at = emit_run(in, m - fill);
      if (failed_at >= 0) {
        input_.consume_input(static_cast<std::size_t>(read_by(fill + failed_at)));
        return bulk_result::failed;
      }
    }

    const std::ptrdiff_t taken = read_by(m);
    std::ptrdiff_t next = 0;  // the input's first entry for the window
    if (m >= fill) {
      window_fill_ = 0;
      next = m - fill;
    } else {
      window_fill_ = window_drop(window_, window_fill_, static_cast<int>(m));
    }
    for (; next < taken; ++next) entry(window_fill_++) = in[next];
    record_window::check_bound(window_fill_);
    input_.consume_input(static_cast<std::size_t>(taken));
    return bulk_result::progressed;
  }

  // Emits `count` plain data characters (no line feed, no mark) as row 6
  // would one by one, length breaks included. Gives -1, or the index of the
  // character whose write (or whose length break) failed.
  std::ptrdiff_t emit_run(const unsigned char* run, std::ptrdiff_t count) noexcept {
    std::ptrdiff_t done = 0;
    while (done < count) {
      std::ptrdiff_t chunk = count - done;
      if (settings_.break_at_length) {
        if (line_length_ >= settings_.max_length) {
          if (!length_break()) return done;
        }
        // After a break the character goes on the new line whatever the limit.
        const std::int64_t room = std::max<std::int64_t>(1, settings_.max_length - line_length_);
        chunk = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(room, chunk));
      }
      if (output_ != nullptr) {
        const auto piece = std::span<const unsigned char>(run + done, static_cast<std::size_t>(chunk));
        const std::size_t written = output_->put_run(piece);
        if (written < piece.size()) return done + static_cast<std::ptrdiff_t>(written);
      }
      line_length_ += chunk;
      done += chunk;
      last_written_ = run[done - 1];
    }
    return -1;
  }

  char_stream& input_;
  char_stream* output_;
  const run_settings& settings_;
  const bool escape_line_ends_;
  std::uint64_t& record_count_;

  record_window::entries window_{};
  int window_fill_ = 0;
  // Wide so that a record line of any length cannot overflow it when lines
  // are not broken at a length.
  std::int64_t line_length_ = 0;
  int last_written_ = '1';  // always a character 0..255
  int end_char_ = 0;
  keyword_state keyword_ = keyword_state::outside;
  const byte_classes* classes_;  // for the bulk and direct paths only
  const bool direct_ = kind == path::bulk && direct_path::takes(settings_);
};

}  // namespace

int format_record_classified(char_stream& input, char_stream* output, const run_settings& settings,
                             int header_state, std::uint64_t& record_count,
                             const byte_classes& classes, bool records_in_a_row) {
  // A record that lies whole in the buffer in one pass; then the direct path
  // from the state a call starts with, where most of the others end; the
  // window loop is set up only for those that do not.
  const bool escape_line_ends = header_state > 1;
  if (whole_record::takes(settings)) {
    const whole_record::outcome whole =
        try_whole_record(input, output, settings, escape_line_ends, classes, records_in_a_row);
    if (whole.finished) {
      input.consume_input(whole.read);
      if (output != nullptr) output->commit_output(whole.stored);
      record_count = whole.record_count;
      return whole.end_char;
    }
  }
  if (!direct_path::takes(settings)) {
    return record_breaker<path::bulk>(input, output, settings, header_state, record_count,
                                      &classes)
        .run();
  }
  direct_path::shared state;  // window entries past the fill are never looked at
  state.window_fill = 0;
  state.line_length = 0;
  state.last_written = '1';
  state.end_char = 0;
  state.record_count = 0;
  run_direct(state, input, output, settings, escape_line_ends, classes);
  if (state.end_char != 0 && state.window_fill == 0) {
    // As the window loop finishes.
    record_count = state.record_count + (state.last_written != '\n' ? 1 : 0);
    return state.end_char;
  }
  return record_breaker<path::bulk>(input, output, settings, header_state, record_count, &classes,
                                    state)
      .run();
}

int format_record(char_stream& input, char_stream* output, const run_settings& settings,
                  int header_state, std::uint64_t& record_count) {
  const byte_classes classes = classify_bytes(settings, input.text_mode());
  return format_record_classified(input, output, settings, header_state, record_count, classes,
                                  false);
}

namespace reference {

int format_record(char_stream& input, char_stream* output, const run_settings& settings,
                  int header_state, std::uint64_t& record_count) {
  return record_breaker<path::reference>(input, output, settings, header_state, record_count,
                                         nullptr)
      .run();
}

}  // namespace reference

}  // namespace kelvor
