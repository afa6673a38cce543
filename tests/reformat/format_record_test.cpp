/*
 * Table-driven tests of format_record, which takes a record whose leading '1' has already been
 * read, joins its continuation lines and writes them out again with the breaks and keyword
 * conversions the settings ask for. A record_case holds settings, header state, input and expected
 * outcome, and three parameterised tests run the same row: writing, counting without output, and
 * with a further line behind the record so that the whole-record pass can take it. The suites
 * supply the rows by topic. The last tests work on memory streams directly to place a failure at a
 * chosen character, and check the window's bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "support/memory_stream.h"
#include "reformat/format_record.h"
#include "reformat/record_window.h"
#include "reformat/whole_record.h"
#include "reformat_harness.h"

namespace kelvor {
namespace {

using testing_support::lines_in;
using testing_support::run_record;

constexpr header_state absent = header_state::absent;
constexpr header_state present = header_state::present;
constexpr header_state undecided = header_state::undecided;

// The length leaves out the line's leading '1' or '2': with 60, a '1' and sixty characters still
// fit on one line, and the sixty-first goes out behind a new '2'.
reformat_settings at_length(int max_length) {
  return {.break_at_length = true, .max_length = max_length};
}
// With nothing switched on, continuation lines are still joined, a tab still becomes two
// characters and escapes still follow the header state.
const reformat_settings none{};
const reformat_settings fields{.break_at_fields = true};
const reformat_settings keywords{.break_keywords = true};
// The rows put three to six x's before "%A%", which moves the keyword across the limit one
// character at a time and makes the keyword break and the length break compete for the same place.
const reformat_settings keywords_at_6{.break_at_length = true, .max_length = 6, .break_keywords = true};
const reformat_settings to_percent{.keyword_mode = keyword_conversion::to_percent};
const reformat_settings to_ampersand{.keyword_mode = keyword_conversion::to_ampersand};
const reformat_settings to_ampersand_at_4{
    .break_at_length = true, .max_length = 4, .keyword_mode = keyword_conversion::to_ampersand};

std::string x(std::size_t n) { return std::string(n, 'x'); }

// The suites fill the rows by position, so a field added in the middle would shift the values
// behind it; a new one belongs at the end, with a default.
struct record_case {
  const char* name;
  reformat_settings settings;
  header_state header;
  std::string input;  // from the record line's '1'
  // Begins with the record's '1', although format_record does not write that character itself.
  std::string expected;
  // A last line without a line feed counts too: "1ab" at the end of the data gives 1.
  std::uint64_t count;
  // The first character after the record, or -1 at the end of the data. It has already been taken
  // from the input and is therefore not part of rest.
  int result;
  std::string rest = "";  // input left unread after the call
  bool left_to_the_window_loop = false;  // by the whole-record pass, which cannot tell its outcome
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const record_case& c, std::ostream* os) { *os << c.name; }

class RecordBreaker : public ::testing::TestWithParam<record_case> {};

// The count is checked against the row and against the lines found in the output, so a row with a
// mistaken number fails even when format_record gives that same number.
TEST_P(RecordBreaker, WritesTheRecord) {
  const auto& c = GetParam();
  const auto run = run_record(c.input, c.settings, c.header, true);
  EXPECT_EQ(run.output, c.expected);
  EXPECT_EQ(run.count, c.count);
  EXPECT_EQ(run.count, lines_in(run.output)) << "the count is the lines written";
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.rest, c.rest);
}

// Counting must take exactly as much input as writing and give the same next character; otherwise
// whatever follows the record would be read from a different place in the two modes.
TEST_P(RecordBreaker, CountsTheSameWithoutWriting) {
  const auto& c = GetParam();
  const auto run = run_record(c.input, c.settings, c.header, false);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.count, c.count);
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.rest, c.rest);
}

// The same record with a plain line after it, long enough that the record
// lies whole in the input buffer with the look-ahead the whole-record pass
// wants: the pass then writes it, unless its limit is too short for the
// pass or it is one of the few it leaves to the window loop.
TEST_P(RecordBreaker, WritesTheSameThroughTheWholeRecordPass) {
  const auto& c = GetParam();
  // A line beginning with 'P' cannot continue a record, so it ends it; the p's behind it supply
  // the look-ahead.
  const std::string line_after = "P" + std::string(whole_record::input_ahead, 'p') + "\n";
  std::string rest = c.rest + line_after;
  int result = c.result;
  // A row that expected the end of the data now meets the added line, so the call gives its 'P'
  // and leaves the remainder unread. If the record has no final line feed, the 'P' would become
  // part of its last line and change the expected text, so such a row is skipped.
  if (c.result < 0) {
    if (!c.input.ends_with('\n')) GTEST_SKIP() << "the record ends the data without a line feed";
    result = 'P';
    rest = line_after.substr(1);
  }
  const std::string input = c.input + line_after;
  for (const bool writing : {true, false}) {
    SCOPED_TRACE(writing ? "writing" : "counting");
    const auto run = run_record(input, c.settings, c.header, writing);
    EXPECT_EQ(run.output, writing ? c.expected : "");
    EXPECT_EQ(run.count, c.count);
    EXPECT_EQ(run.result, result);
    EXPECT_EQ(run.rest, rest);
    // Exactly one path takes the record: {1, 0} is the whole-record pass, {0, 1} the window loop.
    // Both must give the same output, so a pass that no longer took its records would go unnoticed
    // without this comparison.
    if constexpr (checked_build) {
      const bool fast = whole_record::takes(c.settings) && !c.left_to_the_window_loop;
      EXPECT_EQ(run.paths, (record_path_counts{fast ? 1U : 0U, fast ? 0U : 1U}));
    }
  }
}

// An empty line or a NUL at a line start vanishes, so "2cd" behind a NUL still joins, while a NUL
// inside a line is kept. The NULs are added as std::string(1, '\0') because a literal converted to
// std::string stops at its first NUL. A bare '2' at the end of the data depends on what precedes
// it: "1a\n2" keeps the line feed, "1ab\n2" loses it. The names the lambda gives must be unique
// within a suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Joining, RecordBreaker,
    ::testing::Values(
        record_case{"continuations_join", none, absent, "1abc\n2def\n2ghi\nP\n", "1abcdefghi\n", 1, 'P', "\n"},
        record_case{"continuations_join_within_length", at_length(60), absent, "1abc\n2def\n2ghi\nP", "1abcdefghi\n", 1, 'P'},
        record_case{"empty_lines_after_vanish", none, absent, "1abc\n\n\nP", "1abc\n", 1, 'P'},
        record_case{"empty_lines_at_end_vanish", none, absent, "1abc\n\n\n", "1abc\n", 1, -1},
        record_case{"empty_line_between_joins", none, absent, "1abc\n\n2def\n", "1abcdef\n", 1, -1},
        record_case{"bare_two_line_joins", none, absent, "1abc\n2\n2def\n", "1abcdef\n", 1, -1, "", true},
        record_case{"next_record_ends_it", none, absent, "1ab\n1cd\n", "1ab\n", 1, '1', "cd\n"},
        record_case{"lone_cr_is_data", none, absent, "1a\rb\n", "1a\rb\n", 1, -1},
        record_case{"tab_becomes_two", none, absent, "1a\tb\n", "1a{*b\n", 1, -1},
        record_case{"tab_line_ends_record", none, absent, "1ab\n\tx\n", "1ab\n", 1, '\t', "x\n"},
        record_case{"nul_at_line_start_dropped", none, absent, "1ab\n" + std::string(1, '\0') + "cd\n", "1ab\n", 1, 'c', "d\n"},
        record_case{"nul_then_continuation_joins", none, absent, "1ab\n" + std::string(1, '\0') + "2cd\n", "1abcd\n", 1, -1},
        record_case{"nul_inside_line_is_data", none, absent, "1a" + std::string(1, '\0') + "b\n", "1a" + std::string(1, '\0') + "b\n", 1, -1},
        record_case{"no_line_feed_at_end", none, absent, "1ab", "1ab", 1, -1},
        record_case{"just_the_one", none, absent, "1", "1", 1, -1},
        record_case{"one_and_line_feed", none, absent, "1\n", "1\n", 1, -1},
        record_case{"bare_two_at_end_after_line_feed", none, absent, "1a\n2", "1a\n", 1, -1},
        record_case{"bare_two_at_end_joined_first", none, absent, "1ab\n2", "1ab", 1, -1},
        record_case{"long_line_unbroken_without_length", none, absent, "1" + x(500) + "\n", "1" + x(500) + "\n", 1, -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A length break needs a further character to follow: at 60, 120 x's give two lines and no empty
// third, 121 give three. A tab is measured as the two characters "{*", so at 3 the break in
// "ab\tc" falls between them. An escape is not measured: at 5, "abcd " fills the line and the
// backslash still goes out before the line feed.
INSTANTIATE_TEST_SUITE_P(
    Length, RecordBreaker,
    ::testing::Values(
        record_case{"full_line_unchanged", at_length(60), absent, "1" + x(60) + "\n", "1" + x(60) + "\n", 1, -1},
        record_case{"one_over", at_length(60), absent, "1" + x(61) + "\n", "1" + x(60) + "\n2x\n", 2, -1},
        record_case{"two_full_lines", at_length(60), absent, "1" + x(120) + "\n", "1" + x(60) + "\n2" + x(60) + "\n", 2, -1},
        record_case{"two_full_and_one", at_length(60), absent, "1" + x(121) + "\n", "1" + x(60) + "\n2" + x(60) + "\n2x\n", 3, -1},
        record_case{"joined_then_rebroken", at_length(4), absent, "1ab\n2cdef\n2g\n", "1abcd\n2efg\n", 2, -1},
        record_case{"length_one", at_length(1), absent, "1abc\n", "1a\n2b\n2c\n", 3, -1},
        record_case{"tab_counts_two", at_length(3), absent, "1ab\tc\n", "1ab{\n2*c\n", 2, -1},
        record_case{"escape_before_length_break", at_length(5), present, "1abcd efgh\n", "1abcd \\\n2efgh\n", 2, -1},
        record_case{"backslash_before_length_break", at_length(5), present, "1abcd\\efgh\n", "1abcd\\\\\n2efgh\n", 2, -1},
        record_case{"no_escape_when_absent", at_length(5), absent, "1abcd efgh\n", "1abcd \n2efgh\n", 2, -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With a header present, one backslash at the end of a line is dropped on reading, and one is
// written when the finished line ends in a space or a backslash and a line feed follows. A line
// ending in two backslashes therefore loses one and gets it back, while "abc" with a single
// backslash ends in 'c' and stays without. Values above one count as present: header_state{7}
// escapes, header_state{1} does not.
INSTANTIATE_TEST_SUITE_P(
    Escapes, RecordBreaker,
    ::testing::Values(
        record_case{"escape_dropped_on_join", none, present, "1abc\\\n2def\n", "1abcdef\n", 1, -1},
        record_case{"backslash_kept_when_absent", none, absent, "1abc\\\n2def\n", "1abc\\def\n", 1, -1},
        record_case{"backslash_kept_when_undecided", none, undecided, "1abc\\\n2def\n", "1abc\\def\n", 1, -1},
        record_case{"header_value_one_is_absent", none, header_state{1}, "1abc \n", "1abc \n", 1, -1},
        record_case{"any_value_above_one_is_present", none, header_state{7}, "1abc \n", "1abc \\\n", 1, -1},
        record_case{"space_at_end_escaped", none, present, "1abc \n", "1abc \\\n", 1, -1},
        record_case{"single_escape_dropped", none, present, "1abc\\\n", "1abc\n", 1, -1},
        record_case{"double_backslash_unchanged", none, present, "1abc\\\\\n", "1abc\\\\\n", 1, -1},
        record_case{"no_escape_without_line_feed", none, present, "1abc ", "1abc ", 1, -1},
        record_case{"backslash_line_ends_record", none, present, "1ab\n\\x\n", "1ab\n", 1, '\\', "x\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The break goes before "{." or '}', unless the marker already stands first behind the line's
// digit. "1{.abc\n2}def" is joined to "{.abc}def" and broken before the '}' again, which gives
// back the input.
INSTANTIATE_TEST_SUITE_P(
    FieldMarkers, RecordBreaker,
    ::testing::Values(
        record_case{"both_markers", fields, absent, "1abc{.def}ghi\n", "1abc\n2{.def\n2}ghi\n", 3, -1},
        record_case{"markers_at_line_starts_unchanged", fields, absent, "1{.abc\n2}def\n", "1{.abc\n2}def\n", 2, -1},
        record_case{"closing_markers_in_a_row", fields, absent, "1a}}b\n", "1a\n2}\n2}b\n", 3, -1},
        record_case{"escape_before_marker_break", fields, present, "1ab {.cd\n", "1ab \\\n2{.cd\n", 2, -1},
        record_case{"brace_without_dot_stays", fields, absent, "1a{b\n", "1a{b\n", 1, -1},
        record_case{"markers_ignored_when_off", none, absent, "1abc{.def}ghi\n", "1abc{.def}ghi\n", 1, -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The break goes before the closing percent, which may then open the next keyword: "%A%B%" becomes
// "%A", "%B" and "%". Keywords are looked for in the joined text, so "1%A\n2%x" is joined and
// broken at the same place. At length 6, five x's leave room for the opening percent alone and the
// length break splits the keyword; after six, it moves to the next line and is not broken there.
INSTANTIATE_TEST_SUITE_P(
    KeywordBreak, RecordBreaker,
    ::testing::Values(
        record_case{"keyword_broken", keywords, absent, "1ab%A%cd\n", "1ab%A\n2%cd\n", 2, -1},
        record_case{"closing_percent_opens_next", keywords, absent, "1%A%B%\n", "1%A\n2%B\n2%\n", 3, -1},
        record_case{"percent_run", keywords, absent, "1%%M%\n", "1%%M\n2%\n", 2, -1},
        record_case{"lower_case_is_no_keyword", keywords, absent, "1%a%\n", "1%a%\n", 1, -1},
        record_case{"two_letters_are_no_keyword", keywords, absent, "1%AB%\n", "1%AB%\n", 1, -1},
        record_case{"keyword_break_well_before_limit", keywords_at_6, absent, "1xxx%A%yz", "1xxx%A\n2%yz", 2, -1},
        record_case{"length_break_at_limit_minus_two", keywords_at_6, absent, "1xxxx%A%yz", "1xxxx%A\n2%yz", 2, -1},
        record_case{"length_break_splits_keyword", keywords_at_6, absent, "1xxxxx%A%yz", "1xxxxx%\n2A%yz", 2, -1},
        // Decided: a keyword beginning just at the limit moves whole to the next line.
        record_case{"keyword_at_limit_moves_whole", keywords_at_6, absent, "1xxxxxx%A%yz", "1xxxxxx\n2%A%yz", 2, -1},
        record_case{"keyword_across_break_joined_and_broken", keywords, absent, "1%A\n2%x\n", "1%A\n2%x\n", 2, -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// "&A&" becomes "%A%" on a line of its own, with a break before it unless it starts the line, and
// one after it. The record's own line feed serves as the second break, so "1ab&A&\nP" gives two
// lines. At the end of the data that break is written with its '2', and the lone '2' counts as a
// third line.
INSTANTIATE_TEST_SUITE_P(
    ToPercent, RecordBreaker,
    ::testing::Values(
        record_case{"keyword_on_own_line", to_percent, absent, "1ab&A&cd\n", "1ab\n2%A%\n2cd\n", 3, -1},
        record_case{"keyword_at_line_start", to_percent, absent, "1&A&cd\n", "1%A%\n2cd\n", 2, -1},
        record_case{"closing_ampersand_used_up", to_percent, absent, "1&A&B&\n", "1%A%\n2B&\n", 2, -1},
        record_case{"record_line_feed_follows", to_percent, absent, "1ab&A&\nP", "1ab\n2%A%\n", 2, 'P'},
        record_case{"continuation_after_keyword", to_percent, absent, "1ab&A&\n2cd\n", "1ab\n2%A%\n2cd\n", 3, -1},
        record_case{"keyword_at_end_of_data", to_percent, absent, "1ab&A&", "1ab\n2%A%\n2", 3, -1},
        // The record's own line feed went out with the keyword, so the bare
        // '2' after it stands alone in the window and is kept as a last line.
        record_case{"bare_two_after_keyword_at_end", to_percent, absent, "1ab&A&\n2", "1ab\n2%A%\n2", 3, -1},
        record_case{"lower_case_not_converted", to_percent, absent, "1&a&\n", "1&a&\n", 1, -1},
        record_case{"percent_keyword_left_alone", to_percent, absent, "1%A%\n", "1%A%\n", 1, -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// This conversion works in place and adds no line. Unlike the keyword break, it passes over a
// keyword that only joining puts together: "1%A\n2%" gives "%A%". In a run of percents, the one
// next to the letter opens the keyword. At length 4, "%A%%B%" becomes "&A&&B&" and breaks after
// its fourth character, which leaves "B&" for the second line.
INSTANTIATE_TEST_SUITE_P(
    ToAmpersand, RecordBreaker,
    ::testing::Values(
        record_case{"keyword_converted", to_ampersand, absent, "1ab%A%cd\n", "1ab&A&cd\n", 1, -1},
        record_case{"closing_percent_opens_nothing", to_ampersand, absent, "1%A%B%\n", "1&A&B%\n", 1, -1},
        record_case{"percent_run", to_ampersand, absent, "1%%A%\n", "1%&A&\n", 1, -1},
        record_case{"long_percent_run", to_ampersand, absent, "1%%%%%%%%%%%%A%x\n", "1%%%%%%%%%%%&A&x\n", 1, -1},
        record_case{"keyword_split_by_break_not_converted", to_ampersand, absent, "1%A\n2%\n", "1%A%\n", 1, -1},
        record_case{"marked_ampersand_counts_one", to_ampersand_at_4, absent, "1%A%%B%\n", "1&A&&\n2B&\n", 2, -1},
        record_case{"marks_not_taken_for_keyword_break",
                    {.break_keywords = true, .keyword_mode = keyword_conversion::to_ampersand},
                    absent, "1%A%\n", "1&A&\n", 1, -1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A failed write ends the call at once with -1; the count holds the line
// feeds written before it, and a length break counts only with both of its
// characters written.
TEST(RecordBreakerWriteFailure, StopsAtEveryPosition) {
  // The output holds both kinds of break, each with an escape: the marker break before "{.cd" and
  // the length break after "{.cd ", which fills the five characters.
  const reformat_settings settings{.break_at_length = true, .max_length = 5, .break_at_fields = true};
  const std::string input = "1ab {.cd efgh\nP";
  const std::string full = "1ab \\\n2{.cd \\\n2efgh\n";
  ASSERT_EQ(run_record(input, settings, present, true).output, full);
  constexpr std::size_t length_break_two = 14;  // the '2' after "cd \\\n"
  // Guards the hand-counted index, on which the count expected in the loop depends.
  ASSERT_EQ(full.substr(length_break_two - 1, 2), "\n2");

  // Position 0 is the '1', which the scanner writes.
  for (std::size_t fail = 1; fail < full.size(); ++fail) {
    SCOPED_TRACE("write " + std::to_string(fail) + " fails");
    std::string written;
    auto in = make_memory_reader(input);
    // fail is an index into full, while fail_at counts writes from one with the '1' as the first,
    // so fail + 1 refuses exactly the character full[fail].
    auto out = make_memory_writer(written, stream_mode::write_binary, {.fail_at = fail + 1});
    ASSERT_EQ(in->get(), '1');
    ASSERT_EQ(out->put('1'), '1');
    // A start value other than zero shows that format_record sets the count instead of adding to
    // it.
    std::uint64_t count = 99;
    EXPECT_EQ(format_record(*in, out.get(), settings, present, count), -1);
    EXPECT_TRUE(out->error());
    EXPECT_EQ(written, full.substr(0, fail));
    auto expected = static_cast<std::uint64_t>(std::count(written.begin(), written.end(), '\n'));
    // At index 14 two line feeds are out, but the second belongs to a length break still without
    // its '2', so the count is 1. The marker break differs: if its '2' at index 6 fails, its line
    // feed at index 5 is counted all the same.
    if (fail == length_break_two) --expected;
    EXPECT_EQ(count, expected);
  }
}

// The eighth read, the 'e', fails; the seven characters before it join to "1abcd", and this
// unfinished line counts as 1. The end of the data gives -1 as well, so the input's error
// indicator is what tells the two apart.
TEST(RecordBreakerReadFailure, EmitsWhatWasReadAndGivesMinusOne) {
  std::string written;
  auto in = make_memory_reader("1abc\n2def\n", stream_mode::read_binary, {.fail_at = 8});
  auto out = make_memory_writer(written);
  ASSERT_EQ(in->get(), '1');
  ASSERT_EQ(out->put('1'), '1');
  std::uint64_t count = 0;
  EXPECT_EQ(format_record(*in, out.get(), none, absent, count), -1);
  EXPECT_TRUE(in->error());
  EXPECT_FALSE(out->error());
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(written, "1abcd");
  EXPECT_EQ(count, 1U);
}

TEST(RecordWindowBound, ChecksAbortOnViolation) {
  if constexpr (!checked_build) {
    GTEST_SKIP() << "the bound is checked in debug and sanitizer builds only";
  } else {
    // The death test runs the call in a child process, so the test goes on to the next line, where
    // the bound itself must be accepted. The message contains the number, so a different bound
    // needs a different text here.
    EXPECT_DEATH(record_window::check_bound(record_window::bound + 1), "bound of 12");
    record_window::check_bound(record_window::bound);
  }
}

}  // namespace
}  // namespace kelvor
