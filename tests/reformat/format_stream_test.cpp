/*
 * Tests of format_stream, which walks a whole input, copies plain lines, reformats the records
 * that begin with '1' and stores the number of lines, and of count_lines_past, which stops once a
 * limit is passed. The table rows run once writing and once counting. The header rows depend on
 * line order: a plain line that is a shorter beginning of "* Vyk:2.0" leaves the question open,
 * the first one that differs settles it as absent, and a later header line then changes nothing.
 * The failure tests fix which result and which count a read or write error leaves behind.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/memory_stream.h"
#include "reformat/format_stream.h"
#include "reformat_harness.h"

namespace kelvor {
namespace {

using testing_support::lines_in;
using testing_support::run_stream;

const reformat_settings none{};
const reformat_settings keywords{.break_keywords = true};

struct stream_case {
  const char* name;
  reformat_settings settings;
  std::string input;
  std::string expected;
  std::uint64_t count;           // writing mode
  std::uint64_t plain_breaks;    // keyword breaks on plain lines, absent from the counting-mode count
  // The rows hold successful runs, so none sets another value; failures have tests of their own.
  int result = 0;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

class StreamScanner : public ::testing::TestWithParam<stream_case> {};

TEST_P(StreamScanner, WritesTheFile) {
  const auto& c = GetParam();
  const auto run = run_stream(c.input, c.settings, true);
  EXPECT_EQ(run.output, c.expected);
  EXPECT_EQ(run.count, c.count);
  EXPECT_EQ(run.count, lines_in(run.output)) << "the count is the lines written";
  EXPECT_EQ(run.result, c.result);
}

// The two modes differ by the breaks on plain lines alone. "1%A%\n%A%\n" is written as four lines
// and counted as three: the break inside the record stays in the count, the one on the plain line
// does not.
TEST_P(StreamScanner, CountsWithoutTheKeywordBreaksOfPlainLines) {
  const auto& c = GetParam();
  const auto run = run_stream(c.input, c.settings, false);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.count, c.count - c.plain_breaks);
  EXPECT_EQ(run.result, c.result);
}

// A '2' line continues a record; at the start of the data or after a plain line it is copied
// unchanged. An empty line or a leading NUL likewise vanishes after a record but is kept among
// plain lines. std::string("\0x\n", 3) states its length because the text would otherwise end at
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Layout, StreamScanner,
    ::testing::Values(
        stream_case{"empty", none, "", "", 0, 0},
        stream_case{"single_char_without_line_feed", none, "x", "x", 1, 0},
        stream_case{"only_a_record_line", none, "1abc\n", "1abc\n", 1, 0},
        stream_case{"empty_lines_are_plain", none, "\n\n", "\n\n", 2, 0},
        stream_case{"continuation_without_record_is_plain", none, "2abc\nx\n2def\n", "2abc\nx\n2def\n", 3, 0},
        stream_case{"record_among_plain_lines", none, "* c\n1ab\n2cd\n\n* e\n", "* c\n1abcd\n* e\n", 3, 0},
        stream_case{"records_in_a_row", none, "1ab\n1cd\n2ef", "1ab\n1cdef", 2, 0},
        stream_case{"nul_after_record_vanishes", none, "1ab\n" + std::string(1, '\0') + "cd\n", "1ab\ncd\n", 2, 0},
        stream_case{"nul_in_plain_line_kept", none, std::string("\0x\n", 3), std::string("\0x\n", 3), 1, 0},
        stream_case{"backslash_on_plain_line_kept", none, "* Vyk:2.0\nab \\\n", "* Vyk:2.0\nab \\\n", 2, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The header is seen through what it does: escape backslashes in records.
INSTANTIATE_TEST_SUITE_P(
    Header, StreamScanner,
    ::testing::Values(
        stream_case{"header_line", none, "* Vyk:2.0\n1ab \n", "* Vyk:2.0\n1ab \\\n", 2, 0},
        stream_case{"header_with_more_text", none, "* Vyk:2.0 file\n1ab \n", "* Vyk:2.0 file\n1ab \\\n", 2, 0},
        stream_case{"eight_chars_leave_undecided", none, "* Vyk:2.\n1ab \n* Vyk:2.0\n1cd \n",
                    "* Vyk:2.\n1ab \n* Vyk:2.0\n1cd \\\n", 4, 0},
        stream_case{"different_last_char_is_absent", none, "* Vyk:2.1\n* Vyk:2.0\n1ab \n",
                    "* Vyk:2.1\n* Vyk:2.0\n1ab \n", 3, 0},
        stream_case{"char_before_header_is_absent", none, "x* Vyk:2.0\n* Vyk:2.0\n1ab \n",
                    "x* Vyk:2.0\n* Vyk:2.0\n1ab \n", 3, 0},
        stream_case{"decided_on_second_line_present", none, "* V\n* Vyk:2.0\n1ab \n",
                    "* V\n* Vyk:2.0\n1ab \\\n", 3, 0},
        stream_case{"decided_on_second_line_absent", none, "*\n* c\n* Vyk:2.0\n1ab \n",
                    "*\n* c\n* Vyk:2.0\n1ab \n", 4, 0},
        stream_case{"empty_line_before_header", none, "\n* Vyk:2.0\n1ab \n", "\n* Vyk:2.0\n1ab \\\n", 3, 0},
        stream_case{"record_before_header", none, "1ab \n* Vyk:2.0\n1cd \n", "1ab \n* Vyk:2.0\n1cd \\\n", 3, 0},
        stream_case{"header_text_in_record_ignored", none, "1* Vyk:2.0\n1ab \n", "1* Vyk:2.0\n1ab \n", 2, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// On a plain line, too, the break is a line feed and a '2', so "a %M% b" becomes "a %M" and "2%
// b". Plain lines are not joined, so a keyword is found within one line and "%M\n%" stays as it
// is. The last number is the share of breaks that counting mode leaves out.
INSTANTIATE_TEST_SUITE_P(
    KeywordBreak, StreamScanner,
    ::testing::Values(
        stream_case{"keyword_broken", keywords, "a %M% b", "a %M\n2% b", 2, 1},
        stream_case{"closing_percent_opens_next", keywords, "%A%B%", "%A\n2%B\n2%", 3, 2},
        stream_case{"percent_runs", keywords, "%%M%%", "%%M\n2%%", 2, 1},
        stream_case{"lower_case_unchanged", keywords, "%m%", "%m%", 1, 0},
        stream_case{"two_letters_unchanged", keywords, "%AB%", "%AB%", 1, 0},
        stream_case{"not_across_lines", keywords, "%M\n%", "%M\n%", 2, 0},
        stream_case{"off_unchanged", none, "%A%\n", "%A%\n", 1, 0},
        stream_case{"no_escape_in_header_file", keywords, "* Vyk:2.0\n %M%", "* Vyk:2.0\n %M\n2%", 3, 1},
        stream_case{"record_breaks_stay_counted", keywords, "1%A%\n%A%\n", "1%A\n2%\n%A\n2%\n", 4, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Start value for count that none of these inputs can produce, so finding it afterwards proves
// that nothing was stored.
constexpr std::uint64_t untouched = 777;

// Own writes fail with -1 and no count; a failed write inside a record ends
// the run like the end of the data and shows in the output's indicator.
TEST(StreamScannerWriteFailure, StopsAtEveryPosition) {
  // One plain line with a keyword break, one record, an empty line that vanishes after it, and a
  // last plain line: a write can thus fail before, inside and after the record.
  const std::string input = "ab%M%c\n1xy\n\nz\n";
  const std::string full = "ab%M\n2%c\n1xy\nz\n";
  const std::size_t record_begin = full.find('1');
  const std::size_t record_end = full.find('z');
  ASSERT_EQ(run_stream(input, keywords, true).output, full);

  for (std::size_t fail = 0; fail < full.size(); ++fail) {
    SCOPED_TRACE("write " + std::to_string(fail) + " fails");
    std::string written;
    auto in = make_memory_reader(input);
    auto out = make_memory_writer(written, stream_mode::write_binary, {.fail_at = fail + 1});
    std::uint64_t count = untouched;
    const int result = format_stream(*in, out.get(), keywords, &count);
    EXPECT_TRUE(out->error());
    EXPECT_EQ(written, full.substr(0, fail));
    // The record's '1' at index 9 is written by the scanner itself, so a failure there still
    // belongs to the other branch; indexes 10 to 12 are the record's own writes.
    if (fail > record_begin && fail < record_end) {
      // The result alone reports success here, so a caller must also look at the output's error
      // indicator.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(count, 2U);  // the plain line and its keyword break; the record's line feed was not written
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(count, untouched);
    }
  }
}

// The sixth read, the 'e', fails after "ab\ncd". The unfinished "cd" is written and counted, which
// makes 2, and the count is stored although the result reports a failure.
TEST(StreamScannerReadFailure, InPlainLineStoresCountOfPartialLine) {
  std::string written;
  auto in = make_memory_reader("ab\ncdef\n", stream_mode::read_binary, {.fail_at = 6});
  auto out = make_memory_writer(written);
  std::uint64_t count = untouched;
  const int result = format_stream(*in, out.get(), none, &count);
  EXPECT_NE(result, 0);
  EXPECT_NE(result, -1) << "-1 is kept for own write failures and failures ending a record";
  EXPECT_EQ(count, 2U);
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(written, "ab\ncd");
}

// The eighth read, the 'e', fails inside the record. What was read before it is still written, but
// unlike a failure in a plain line this one gives -1 and stores no count.
TEST(StreamScannerReadFailure, InRecordGivesMinusOneWithoutCount) {
  std::string written;
  auto in = make_memory_reader("x\n1abcdef\n", stream_mode::read_binary, {.fail_at = 8});
  auto out = make_memory_writer(written);
  std::uint64_t count = untouched;
  EXPECT_EQ(format_stream(*in, out.get(), none, &count), -1);
  EXPECT_EQ(count, untouched);
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(written, "x\n1abcd");
}

// Both pointers may be null: without an output the run only counts, and without a place the count
// is dropped.
TEST(StreamScannerCount, NotStoredWithoutPlace) {
  auto in = make_memory_reader("a\nb\n");
  EXPECT_EQ(format_stream(*in, nullptr, none, nullptr), 0);
}

// The pre-scan's question, "more than limit lines?", answered without
// reading on once the count has passed the limit.
struct past_case {
  const char* name;
  reformat_settings settings;
  std::string input;
  // A count equal to the limit does not stop the reading; it takes one line more.
  std::uint64_t limit;
  std::uint64_t count;  // stored
  std::string unread;   // what the input still holds
};

// GoogleTest finds PrintTo through the argument's type, so it has to stay in the namespace of
// past_case.
void PrintTo(const past_case& c, std::ostream* os) { *os << c.name; }

class CountLinesPast : public ::testing::TestWithParam<past_case> {};

// The result is 0 whether the data ended or the limit was passed; the stored count tells which.
TEST_P(CountLinesPast, StopsAtTheLineThatPassesTheLimit) {
  const auto& c = GetParam();
  auto in = make_memory_reader(c.input, stream_mode::read_binary);
  std::uint64_t count = untouched;
  EXPECT_EQ(count_lines_past(*in, c.settings, c.limit, &count), 0);
  EXPECT_EQ(count, c.count);
  std::string unread;
  // Drains the input after the call, so the comparison shows exactly where reading stopped.
  for (int ch; (ch = in->get()) >= 0;) unread.push_back(static_cast<char>(ch));
  EXPECT_EQ(unread, c.unread);
}

const reformat_settings length_3{.break_at_length = true, .max_length = 3};

// When the limit is passed, the first character of the next line has already been read.
// "a\nb\nc\nd\n" with limit 1 stops at count 2 with the 'c' gone, which leaves "\nd\n". In the
// record row, nine joined characters at length 3 make three lines, so the count goes from 0 to 3,
// past the limit of 2, and the 'x' is gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountLinesPast,
    ::testing::Values(
        past_case{"under_the_limit_reads_all", none, "a\nb\n", 2, 2, ""},
        past_case{"at_the_limit_reads_all", none, "a\nb\nc", 3, 3, ""},
        past_case{"passing_it_stops_after_that_line", none, "a\nb\nc\nd\n", 1, 2, "\nd\n"},
        // A record counts as a whole: its breaks take the count past at once.
        past_case{"a_record_passes_it_with_its_breaks", length_3, "1abcdefg\n2hi\nx\ny\n", 2, 3,
                  "\ny\n"},
        past_case{"keyword_breaks_of_plain_lines_do_not_count", keywords, "%A%B%\nx\ny\n", 1,
                  2, "\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The limit of 5 is out of reach, so the failing sixth read ends the run. The result is positive,
// and the count of 2 includes the unfinished "cd".
TEST(CountLinesPast, GivesAReadFailureBeforeTheLimit) {
  auto in = make_memory_reader("ab\ncdef\n", stream_mode::read_binary, {.fail_at = 6});
  std::uint64_t count = untouched;
  EXPECT_GT(count_lines_past(*in, none, 5, &count), 0);
  EXPECT_EQ(count, 2U);
}

}  // namespace
}  // namespace kelvor
