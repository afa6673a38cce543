#include <cstdio>
#include <cstdlib>
#include <span>

#include "reformat/format_record.h"
#include "reformat/invariant.h"
#include "reformat/keyword_state.h"
#include "reformat/record_breaker.h"
#include "reformat/record_window.h"
#include "reformat/whole_record.h"

namespace kelvor {

void invariant_violated(const char* what) noexcept {
  std::fprintf(stderr, "kelvor: internal error: %s\n", what);
  std::abort();
}

namespace {

using record_window::ampersand_mark;
using record_window::break_text;
using record_window::window_drop;
using record_window::window_insert;

// The literal window loop: the reference statement of the rules, and the
// fallback for the records that the whole-record pass cannot take. One
// call's state; nothing is allocated.
class record_breaker {
 public:
  record_breaker(char_stream& input, char_stream* output, const reformat_settings& settings,
                 header_state header, std::uint64_t& record_count) noexcept
      : input_(input),
        output_(output),
        settings_(settings),
        escape_line_ends_(escapes_line_ends(header)),
        record_count_(record_count) {
    record_count_ = 0;
  }

  int run() noexcept {
    for (;;) {
      if (end_char_ != 0) {
        if (window_fill_ == 0) break;
        if (!step()) return -1;
      } else if (window_fill_ < 4) {
        read_one();
      } else if (keyword_ == keyword_state::outside) {
        if (!step()) return -1;
      } else if (window_fill_ < 9) {
        read_one();  // a keyword may be in progress: keep its entries the last ones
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
    const bool keyword_last = window_fill_ >= 3 && entry(window_fill_ - 1) == '%' &&
                              is_keyword_letter(entry(window_fill_ - 2)) &&
                              entry(window_fill_ - 3) == '%';
    check_invariant(keyword_last, "keyword to mark is not the record window's last three entries");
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

  char_stream& input_;
  char_stream* output_;
  const reformat_settings& settings_;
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
};

// Counted per thread, so that a test sees its own records only.
thread_local record_path_counts paths_taken;

void count_path(std::uint64_t record_path_counts::*path, std::uint64_t records) noexcept {
  if constexpr (checked_build) paths_taken.*path += records;
}

}  // namespace

record_path_counts record_paths_taken() noexcept { return paths_taken; }
void reset_record_paths() noexcept { paths_taken = {}; }

int format_record_classified(char_stream& input, char_stream* output,
                             const reformat_settings& settings, header_state header,
                             std::uint64_t& record_count, const byte_classes& classes,
                             bool records_in_a_row) {
  if (whole_record::takes(settings)) {
    whole_record pass(settings, escapes_line_ends(header), classes.record_stops, input.text_mode(),
                      output != nullptr && output->text_mode(), records_in_a_row);
    const whole_record::outcome whole =
        output != nullptr ? pass.run<true>(input.buffered_input(), output->write_room())
                          : pass.run<false>(input.buffered_input(), {});
    if (whole.records > 0) {
      input.consume_input(whole.read);
      if (output != nullptr) output->commit_output(whole.stored);
      record_count = whole.record_count;
      count_path(&record_path_counts::whole_record, whole.records);
      return whole.end_char;
    }
  }
  count_path(&record_path_counts::window_loop, 1);
  return record_breaker(input, output, settings, header, record_count).run();
}

int format_record(char_stream& input, char_stream* output, const reformat_settings& settings,
                  header_state header, std::uint64_t& record_count) {
  const byte_classes classes = classify_bytes(settings, input.text_mode());
  return format_record_classified(input, output, settings, header, record_count, classes, false);
}

namespace reference {

int format_record(char_stream& input, char_stream* output, const reformat_settings& settings,
                  header_state header, std::uint64_t& record_count) {
  return record_breaker(input, output, settings, header, record_count).run();
}

}  // namespace reference

}  // namespace kelvor
