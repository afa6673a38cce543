// --check, --diff and --stdin below the process: the diff of a conversion
// checked by applying it, the listing and exit status of a check over a
// file system that fails on demand, and the standard input as a filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "settings/hook_presets.h"
#include "support/memory_stream.h"
#include "support/string_sink.h"
#include "check/check_loop.h"
#include "support/diff_apply.h"
#include "support/fake_file_system.h"
#include "check/spill_buffer.h"
#include "check/unified_diff.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

// The span borrows the string's bytes, so the string must outlive its use. A temporary will do
// inside one expression, as in the substr calls passed to append below.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// What one check left behind. The status starts at -1, so a result that was never filled in
// matches neither the 0 nor the 1 the tests expect.
struct check_run {
  std::string listing;
  std::string err;
  int status = -1;
};

// Checks `input` as the data of "in.vyk", held in a spill buffer that keeps
// `memory` bytes in memory (the rest in a temporary file).
check_run check_text(const std::string& input, run_settings settings, check_kind kind,
                     std::size_t memory = 1 << 20) {
  // The settings came by value, so the presets change this copy and the caller can still use its
  // own settings for the expected bytes.
  apply_hook_presets(settings);
  spill_buffer held(memory);
  EXPECT_EQ(held.append(bytes_of(input)), 0);
  spilled_source source(held);
  check_run run;
  auto listing = make_memory_writer(run.listing);
  string_sink err;
  exit_status status;
  // Left empty on purpose: the data comes from the spill buffer, and the file system is here only
  // because the context needs one.
  fake_file_system fs;
  check_context context{err, fs, status, *listing, kind};
  const std::string name = "in.vyk";
  check_source(source, name, name, settings, context);
  // The listing is closed before the run is handed back, so the tests compare finished text.
  listing->close();
  run.err = err.text();
  run.status = status.value();
  return run;
}

// One way to run a conversion. The function changes freshly made settings, so it sets only what
// differs from the defaults, and the label names the combination in a failure's trace.
struct named_settings {
  const char* label;
  std::function<void(run_settings&)> set;
};

// Entries marked "b" write binary output, so only the conversion itself can change a line. Without
// it each line feed gains a carriage return, and even a plain "* p" line differs from its old
// bytes.
const std::vector<named_settings> settings_table = {
    {"none", [](run_settings&) {}},
    {"binary", [](run_settings& s) { s.binary_output = true; }},
    {"l", [](run_settings& s) { s.break_at_length = true; }},
    {"l5 c b", [](run_settings& s) {
       s.break_at_length = true;
       // A limit this low brings short records within its reach, such as the nine data characters
       // of "1abcd efgh" in the last text of the table.
       s.max_length = 5;
       s.break_at_fields = true;
       s.binary_output = true;
     }},
    {"s u1 b", [](run_settings& s) {
       s.break_keywords = true;
       s.keyword_mode = keyword_conversion::to_ampersand;
       s.binary_output = true;
     }},
    {"u0 b", [](run_settings& s) {
       s.keyword_mode = keyword_conversion::to_percent;
       s.binary_output = true;
     }},
    {"CREATE b", [](run_settings& s) {
       s.hook_command = zul_command::create;
       s.binary_output = true;
     }},
    {"CREATE", [](run_settings& s) { s.hook_command = zul_command::create; }},
    {"FETCH b", [](run_settings& s) {
       s.hook_command = zul_command::fetch;
       s.binary_output = true;
     }},
};

// The numbers restart at 0 with each call, so expected diffs show "plain 0" again after each
// changed record. A count of 0 gives an empty string.
std::string plain_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "* plain " + std::to_string(i) + "\n";
  return text;
}

// A VYK-like text of many kinds of lines, the same for the same seed.
std::string random_text(unsigned seed) {
  // The standard fixes the numbers this generator gives for a seed, and taking them modulo the
  // list size avoids the library's distributions, whose results may differ between platforms. A
  // failing text can therefore be made again anywhere.
  std::mt19937 random(seed);
  // The pieces are fragments rather than whole lines, so chance puts markers across line ends,
  // carriage returns without line feeds and records without a start. The NUL is built by length,
  // since a plain literal would end at it and give an empty piece.
  const std::vector<std::string> pieces = {
      "1", "2", "* ", "\n", "\r\n", "abc", "{.", "}", "%A%", "&B&", "\t", " ", "\\", "\r",
      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", std::string(1, '\0'), "\n\n"};
  // Even seeds open with the version line and multiples of 3 close with Ctrl-Z, so the four
  // combinations all occur: seed 6 has both, 2 only the first, 3 only the second, 1 neither.
  std::string text = seed % 2 == 0 ? "* Vyk:2.0\n" : "";
  for (int i = 0; i < 300; ++i) {
    text += pieces[random() % pieces.size()];
  }
  if (seed % 3 == 0) text += "\x1a";
  return text;
}

// The input is a std::string and not a character pointer, because some texts hold NUL bytes that
// would cut a C string short.
struct text_case {
  const char* label;
  std::string input;
};

// Each text is run with each entry of the settings table. In "changes far apart" the gaps between
// changed records are 20, 7 and 6 plain lines, so with three lines of context on each side both
// the split and the joined hunks come up when the plain lines stay as they are.
const std::vector<text_case> text_table = {
    {"empty", ""},
    {"records and plain lines", "* Vyk:2.0\n1abc\n2def\n* plain\n1ab{.cd}ef %I% &M& x\n"},
    {"no line feed at the end", "* plain\n1abc{.def"},
    {"keyword at the end of the data", "1ab&A&"},
    {"only a changed last line", plain_lines(10) + "1a{.b\n"},
    {"CR LF lines", "* Vyk:2.0\r\n1abc{.def\r\n2ghi &A&\r\n* plain\r\n"},
    {"a lone CR", "* plain\rwith a CR\n1x{.y\r\n\r"},
    {"Ctrl-Z at the end", "1abc{.d\n\x1a\x1a"},
    {"NUL lines after a record", std::string("1ab{.c\n\0cd\n1x{.y\n1ab\n\0", 21) + "2cd\n* p\n"},
    {"empty lines after a record", "1abc\n\n\n2def{.g\n\n* p\n\n"},
    {"continuation lines after plain lines", "* p %A%\n2x %B% y\n1a\n"},
    {"changes far apart", "1a{.b\n" + plain_lines(20) + "1c{.d\n" + plain_lines(7) + "1e{.f\n" +
                              plain_lines(6) + "1g{.h\n" + plain_lines(2)},
    {"a long record", "1" + std::string(5000, 'x') + "{.y\n* p\n"},
    {"escapes of a 2.0 file", "* Vyk:2.0\n1abc \n1abc\\\n2def\n1abcd efgh\n"},
};

// The diff is judged by its effect and not its wording: applied to the old bytes it must give
// exactly what the conversion gives. That lets random texts take part, for which no diff is
// written out by hand.
TEST(Diff, AppliedToTheOldBytesGivesTheConvertedBytes) {
  // A copy, since the shared table is constant and the listing test below runs without the random
  // texts.
  std::vector<text_case> cases = text_table;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    cases.push_back({"random", random_text(seed)});
  }
  for (const auto& text : cases) {
    for (const auto& setting : settings_table) {
      SCOPED_TRACE(std::string(text.label) + " with " + setting.label);
      run_settings settings;
      setting.set(settings);
      const std::string expected = converted(text.input, settings);
      // A small memory bound sends the held data through a temporary file.
      const check_run run = check_text(text.input, settings, check_kind::diff, 7);
      EXPECT_EQ(run.err, "");
      // An unchanged text must give status 0 and an empty diff, and applying that empty diff must
      // then return the old bytes. Any change gives status 1 and some output.
      EXPECT_EQ(run.status, expected == text.input ? 0 : 1);
      EXPECT_EQ(run.listing.empty(), expected == text.input);
      const auto patched = apply_unified_diff(text.input, run.listing);
      // This has to stop the test rather than note a failure, because the next line reads the
      // value. The diff is printed to show what could not be applied.
      ASSERT_TRUE(patched.has_value()) << run.listing;
      EXPECT_EQ(*patched, expected) << run.listing;
    }
  }
}

// The list mode must agree with the conversion on whether anything changes, and give the name
// alone. Here the default memory bound of 1 MiB applies, so these small texts stay in memory,
// unlike in the diff test above.
TEST(Diff, ListingNamesDataThatWouldChange) {
  for (const auto& text : text_table) {
    for (const auto& setting : settings_table) {
      SCOPED_TRACE(std::string(text.label) + " with " + setting.label);
      run_settings settings;
      setting.set(settings);
      const bool changes = converted(text.input, settings) != text.input;
      const check_run run = check_text(text.input, settings, check_kind::list);
      EXPECT_EQ(run.listing, changes ? "in.vyk\n" : "");
      EXPECT_EQ(run.status, changes ? 1 : 0);
      EXPECT_EQ(run.err, "");
    }
  }
}

// Binary output keeps plain lines byte for byte the same, so they can serve as context. In text
// mode each would gain a carriage return and the hunks would cover the whole input.
run_settings binary_with_fields() {
  run_settings settings;
  settings.break_at_fields = true;
  settings.binary_output = true;
  return settings;
}

TEST(Diff, HunksHaveThreeLinesOfContextAndJoinWhenCloserThanSeven) {
  const std::string input = plain_lines(4) + "1a{.b\n" + plain_lines(6) + "1c{.d\n" +
                            plain_lines(7) + "1e{.f\n" + plain_lines(1);
  const check_run run = check_text(input, binary_with_fields(), check_kind::diff);
  EXPECT_EQ(run.listing,
            "--- in.vyk\n+++ in.vyk\n"
            "@@ -2,14 +2,16 @@\n"
            " * plain 1\n * plain 2\n * plain 3\n-1a{.b\n+1a\n+2{.b\n"
            " * plain 0\n * plain 1\n * plain 2\n * plain 3\n * plain 4\n * plain 5\n"
            "-1c{.d\n+1c\n+2{.d\n"
            " * plain 0\n * plain 1\n * plain 2\n"
            "@@ -17,5 +19,6 @@\n"
            " * plain 4\n * plain 5\n * plain 6\n-1e{.f\n+1e\n+2{.f\n * plain 0\n");
}

// Records changed one after another form one block: patch would accept
// them interleaved, but the diff gives all the removed lines first.
TEST(Diff, AdjacentChangedRecordsGiveAllRemovalsThenAllAdditions) {
  // Each record breaks at its field into two lines, so two old lines become four.
  const check_run alone = check_text("1a{.b\n1c{.d\n", binary_with_fields(), check_kind::diff);
  EXPECT_EQ(alone.listing,
            "--- in.vyk\n+++ in.vyk\n@@ -1,2 +1,4 @@\n"
            "-1a{.b\n-1c{.d\n+1a\n+2{.b\n+1c\n+2{.d\n");
  // The same with plain lines around the block: three records add three lines, so five old lines
  // become eight, and the context stays outside the run of removals and additions.
  const check_run among_plain = check_text("* p\n1a{.b\n1c{.d\n1e{.f\n* q\n",
                                           binary_with_fields(), check_kind::diff);
  EXPECT_EQ(among_plain.listing,
            "--- in.vyk\n+++ in.vyk\n@@ -1,5 +1,8 @@\n * p\n"
            "-1a{.b\n-1c{.d\n-1e{.f\n+1a\n+2{.b\n+1c\n+2{.d\n+1e\n+2{.f\n * q\n");
}

// When the unended last line is itself changed, the marker follows both its old and its new form.
// When it is context it stands in the diff once, and so does the marker.
TEST(Diff, ALastLineWithoutLineFeedIsMarked) {
  const check_run changed_last = check_text("* p\n1a{.b", binary_with_fields(), check_kind::diff);
  EXPECT_EQ(changed_last.listing,
            "--- in.vyk\n+++ in.vyk\n@@ -1,2 +1,3 @@\n * p\n-1a{.b\n"
            "\\ No newline at end of file\n+1a\n+2{.b\n\\ No newline at end of file\n");
  const check_run context_last =
      check_text("1a{.b\n* p", binary_with_fields(), check_kind::diff);
  EXPECT_EQ(context_last.listing,
            "--- in.vyk\n+++ in.vyk\n@@ -1,2 +1,3 @@\n-1a{.b\n+1a\n+2{.b\n * p\n"
            "\\ No newline at end of file\n");
}

// Default settings write text mode, so the two lines differ only in the carriage return, and the
// diff must carry it into the added line. A range of one line is written without its count, as "-1
// +1".
TEST(Diff, CarriageReturnsAreLinesBytes) {
  run_settings text_mode;
  const check_run run = check_text("* p\n", text_mode, check_kind::diff);
  EXPECT_EQ(run.listing, "--- in.vyk\n+++ in.vyk\n@@ -1 +1 @@\n-* p\n+* p\r\n");
}

// A space alone calls for quotes but no escape. Inside quotes, tab, quote and backslash get their
// C escapes, and the control byte 1 becomes three octal digits. The dash that stands for the
// standard input stays bare.
TEST(Diff, HeaderNamesThatPatchWouldMisreadAreQuoted) {
  EXPECT_EQ(diff_header_name("dir/a.vyk"), "dir/a.vyk");
  EXPECT_EQ(diff_header_name("-"), "-");
  EXPECT_EQ(diff_header_name("a b.vyk"), "\"a b.vyk\"");
  EXPECT_EQ(diff_header_name("a\tb\"c\\d\x01"), "\"a\\tb\\\"c\\\\d\\001\"");
}

TEST(SpillBuffer, ReadersSeeTheSameBytesInMemoryAndPastIt) {
  std::string data;
  // As 7 and 256 share no factor, any 256 bytes in a row hold every byte value once, so NUL,
  // carriage return, line feed and Ctrl-Z must all come through a binary reader unchanged.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7);
  // With 5000 bytes of data, the first three bounds spill and the last keeps everything in memory.
  // At 4096 the first append of 3000 bytes still fits, and the second crosses the bound with data
  // already held.
  for (const std::size_t memory : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(memory);
    spill_buffer held(memory);
    ASSERT_EQ(held.append(bytes_of(data.substr(0, 3000))), 0);
    ASSERT_EQ(held.append(bytes_of(data.substr(3000))), 0);
    EXPECT_EQ(held.size(), data.size());
    EXPECT_EQ(held.spilled(), memory < data.size());
    auto first = held.open_reader(stream_mode::read_binary).stream;
    auto second = held.open_reader(stream_mode::read_binary).stream;
    std::string a, b;
    // Reading one byte from each in turn shows that the readers keep separate positions. If they
    // shared one, each would get only every other byte.
    for (int c = first->get(); c >= 0; c = first->get()) {
      a += static_cast<char>(c);
      const int d = second->get();  // the two walk side by side
      if (d >= 0) b += static_cast<char>(d);
    }
    EXPECT_EQ(a, data);
    EXPECT_EQ(b, data);
  }
}

// The check loop over a file system that fails on demand, and the standard
// input, with the standard streams in memory.
class CheckLoop : public ::testing::Test {
 protected:
  struct outcome {
    int status;
    std::string out;
    std::string err;
  };

  // Both functions use the fixture's members at the time a stream is opened, so a test sets the
  // input and its faults beforehand, and each opening of the input reads it from the start. They
  // hold a pointer to the fixture and must not outlive it.
  standard_io io() {
    return {[this](stream_mode mode) -> open_result {
              if (input_error != 0) return {nullptr, input_error};
              return {make_memory_reader(input, mode, input_faults), 0};
            },
            [this](stream_mode mode) -> open_result {
              return {make_memory_writer(output, mode, output_faults), 0};
            }};
  }

  // The output is what went through the stream of io(), not the console's own sink. Neither it nor
  // the error text is cleared here, so a second run in the same test adds to the first unless the
  // test clears them.
  outcome finish(int status) { return {status, output, err.text()}; }

  outcome check(const std::vector<std::string>& files, run_settings settings = {},
                check_kind kind = check_kind::list) {
    apply_hook_presets(settings);
    string_sink out;
    console con{out, err};
    const int status = check_listed_files(files, settings, kind, con, fs, io());
    // The listing must go through the standard output stream, where its write errors can be seen,
    // and nothing may reach the console's sink.
    EXPECT_EQ(out.text(), "");
    return finish(status);
  }

  // Like check, but the converted text itself is the output, so a stray message in the console's
  // sink would be a failure here too.
  outcome filter(run_settings settings) {
    apply_hook_presets(settings);
    string_sink out;
    console con{out, err};
    const int status = filter_standard_input(settings, con, fs, io());
    EXPECT_EQ(out.text(), "");
    return finish(status);
  }

  outcome check_input(run_settings settings, check_kind kind) {
    apply_hook_presets(settings);
    string_sink out;
    console con{out, err};
    const int status = check_standard_input(settings, kind, con, fs, io());
    return finish(status);
  }

  // Nothing but looking and reading happened.
  void expect_nothing_changed() {
    // A log entry begins with the name of its call, up to the first space. This is a list of what
    // is allowed, so a call of a new kind fails the test until it is added here.
    for (const auto& entry : fs.log()) {
      const auto call = std::string_view(entry).substr(0, entry.find(' '));
      EXPECT_TRUE(call == "status" || call == "resolve_link" || call == "open_for_reading" ||
                  call == "held_status" || call == "neighbour_status" || call == "open_stream" ||
                  call == "read" || call == "close" || call == "list_directory")
          << entry;
    }
  }

  fake_file_system fs;
  string_sink err;
  std::string input;
  memory_faults input_faults;
  // Zero lets the standard input open. Any other value makes the opening fail with that error
  // number.
  int input_error = 0;
  std::string output;
  memory_faults output_faults;
};

// Broken at its field, the record becomes the two lines "1a" and "2{.b", while the plain line
// keeps its text. One small file thus holds both a line that changes and a possible context line.
const std::string unconverted = "1a{.b\n* p\n";

// Binary output is left off, so a converted file has CR LF line ends and a file with bare line
// feeds counts as one that would change.
run_settings fields() {
  run_settings settings;
  settings.break_at_fields = true;
  return settings;
}

TEST_F(CheckLoop, ListsWhatWouldChangeAndTouchesNothing) {
  fs.add_file("a.vyk", unconverted);
  // Already in the form a run would give it, so it must be missing from the listing.
  fs.add_file("b.vyk", converted(unconverted, fields()));
  fs.add_file("ro.vyk", unconverted, 0444);  // read-only files can be checked
  fs.add_directory("d");
  const auto result = check({"a.vyk", "b.vyk", "ro.vyk", "d"}, fields());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "a.vyk\nro.vyk\n");
  EXPECT_EQ(result.err, "");
  // No further name may appear, such as a temporary file left beside a checked one.
  EXPECT_EQ(fs.names(), (std::vector<std::string>{"a.vyk", "b.vyk", "d", "ro.vyk"}));
  EXPECT_EQ(fs.node("a.vyk")->data, unconverted);
  expect_nothing_changed();
}

// Each fault gives the operation, which occurrence of it fails, the error number and the file. The
// rest is what the run must then return and print.
struct failure_case {
  const char* label;
  std::vector<std::string> files;
  std::vector<fault> faults;
  int status;
  std::string out;
  std::string err;
};

// GoogleTest finds this through the parameter's type, so it must stay in the same namespace.
// Without it, a failure would print the raw bytes of the struct.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.label; }

class CheckFailures : public CheckLoop, public ::testing::WithParamInterface<failure_case> {};

TEST_P(CheckFailures, SayWhatANormalRunSays) {
  const failure_case& c = GetParam();
  fs.add_file("a.vyk", unconverted);
  fs.add_file("b.vyk", "* p\r\n");  // as a text-mode run writes it
  for (const auto& f : c.faults) fs.add_fault(f);
  const auto result = check(c.files, fields());
  // Guards against a case that passes only because its fault was never reached, for instance after
  // the number of opens or reads has changed.
  EXPECT_TRUE(fs.all_faults_fired());
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  expect_nothing_changed();
}

// A failed open gives its error number as the status, a failed read gives 1 whatever the number.
// After a missing file, an unchanged one brings the status from 2 to 1 but not to 0, while a
// missing file at the end leaves 2. A file that fails is never listed, though a.vyk would change.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFailures,
    ::testing::Values(
        failure_case{"missing", {"missing"}, {}, 2, "", "Cannot find file missing: error 2\n"},
        failure_case{"missing then same", {"missing", "b.vyk"}, {}, 1, "",
                     "Cannot find file missing: error 2\n"},
        failure_case{"same then missing", {"b.vyk", "missing"}, {}, 2, "",
                     "Cannot find file missing: error 2\n"},
        failure_case{"unreadable", {"a.vyk"}, {{fs_op::open_stream, 1, 13, "a.vyk"}}, 13, "",
                     "Error opening file a.vyk: error 13\n"},
        failure_case{"second open fails", {"a.vyk"}, {{fs_op::open_stream, 2, 24, "a.vyk"}}, 24, "",
                     "Error opening file a.vyk: error 24\n"},
        failure_case{"read fails", {"a.vyk", "b.vyk"}, {{fs_op::read, 1, 5, "a.vyk"}}, 1, "",
                     "Error reading file a.vyk\n"},
        failure_case{"second read of the diff fails", {"a.vyk"}, {{fs_op::read, 2, 5, "a.vyk"}}, 1,
                     "", "Error reading file a.vyk\n"}),
    by_label());

// Two opens have succeeded by the time this one fails, and the failure must still be told like
// that of a first open, with its error number as the status.
TEST_F(CheckLoop, DiffOfAFileThatCannotBeReadSaysSo) {
  fs.add_file("a.vyk", unconverted);
  fs.add_fault({fs_op::open_stream, 3, 13, "a.vyk"});  // the second pass
  const auto result = check({"a.vyk"}, fields(), check_kind::diff);
  EXPECT_TRUE(fs.all_faults_fired());
  EXPECT_EQ(result.status, 13);
  EXPECT_EQ(result.err, "Error opening file a.vyk: error 13\n");
}

TEST_F(CheckLoop, AListingThatCannotBeWrittenEndsTheRun) {
  fs.add_file("a.vyk", unconverted);
  fs.add_file("b.vyk", unconverted);
  output_faults.fail_at = 1;
  output_faults.error_number = 32;
  const auto result = check({"a.vyk", "b.vyk"}, fields());
  // Both files would change, yet the message comes once: the first failed write ends the run. The
  // status is 1, not the stream's error number 32.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error writing file <stdout>\n");
}

TEST_F(CheckLoop, DiffOfTheStandardInputIsNamedDash) {
  input = unconverted;
  run_settings settings = fields();
  settings.binary_output = true;
  const auto result = check_input(settings, check_kind::diff);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "--- -\n+++ -\n@@ -1,2 +1,3 @@\n-1a{.b\n+1a\n+2{.b\n * p\n");
  const auto listed = check_input(settings, check_kind::list);
  // The second run reads the same input again, and its listing follows the diff in the output,
  // which was not cleared in between.
  EXPECT_EQ(listed.out, result.out + "-\n");
}

// A record of 70 data characters (two lines at 60, one at 250), a record
// with a field marker, and plain lines: `lines` lines under CREATE.
std::string input_counting(std::size_t lines) {
  // The two records make four lines under CREATE, two each, so the plain lines are counted from 4.
  // For 99999 lines, 99995 plain ones are added. A count below 4 still gives the four.
  std::string text = "1" + std::string(70, 'x') + "\n1ab{.cd\n";
  for (std::size_t i = 4; i < lines; ++i) text += "p\n";
  return text;
}

TEST_F(CheckLoop, FilterConvertsAsTheUpdateWould) {
  struct filter_case {
    const char* label;
    std::string data;
    std::function<void(run_settings&)> set;
    bool long_file = false;  // converted with the long-file settings
  };
  // The two CREATE cases stand on either side of the switch to the long-file settings: 99999 lines
  // keep the preset, 100000 do not.
  const filter_case cases[] = {
      {"text mode and Ctrl-Z", "1a\tb{.c\r\n\x1a", [](run_settings& s) { s.break_at_fields = true; }},
      {"binary", "1a{.b\r\n", [](run_settings& s) {
         s.break_at_fields = true;
         s.binary_output = true;
       }},
      {"CREATE, 99999 lines", input_counting(99999),
       [](run_settings& s) { s.hook_command = zul_command::create; }},
      {"CREATE, 100000 lines", input_counting(100000),
       [](run_settings& s) { s.hook_command = zul_command::create; }, true},
      // Past the memory bound the data waits in a temporary file.
      {"REPLACE, 5 MB", input_counting(2500000),
       [](run_settings& s) { s.hook_command = zul_command::replace; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    input = c.data;
    // The writer's string belongs to the fixture, so the last case's output has to go before the
    // next comparison.
    output.clear();
    run_settings settings;
    c.set(settings);
    const auto result = filter(settings);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    run_settings expected = settings;
    apply_hook_presets(expected);
    // The order matters: the presets are applied first and three settings are then overridden,
    // since a long file keeps whatever else the presets had set.
    if (c.long_file) {
      expected.hook_command = zul_command::none;  // the presets stay as the switch left them
      expected.break_at_fields = false;
      expected.max_length = 250;
    }
    // A plain truth check keeps a failure from printing megabytes of text.
    EXPECT_TRUE(result.out == converted(c.data, expected)) << "the conversion differs";
    // Checks the switch without relying on the expected settings above: 70 characters stay on one
    // line only under the limit of 250. The first two cases do not begin with that record, so
    // false is right for them as well.
    EXPECT_EQ(result.out.starts_with("1" + std::string(70, 'x') + "\r\n"), c.long_file);
  }
}

TEST_F(CheckLoop, FilterFailuresAreTold) {
  // An empty fault means that the stream works throughout, and an input error of 0 that it opens.
  struct failure {
    const char* label;
    zul_command hook;
    int input_error;
    std::optional<std::size_t> read_fault;
    std::optional<std::size_t> write_fault;
    int status;
    std::string err;
  };
  // Each kind of failure is tried with a hook command and without one, and must give the same
  // message and status. Only the failed open passes its error number on as the status.
  const failure cases[] = {
      {"input is a directory", zul_command::none, 21, {}, {}, 21,
       "Error opening file <stdin>: error 21\n"},
      {"input is a directory, CREATE", zul_command::create, 21, {}, {}, 21,
       "Error opening file <stdin>: error 21\n"},
      {"read fails", zul_command::none, 0, 3, {}, 1, "Error reading file <stdin>\n"},
      {"read fails, CREATE", zul_command::create, 0, 3, {}, 1, "Error reading file <stdin>\n"},
      {"write fails", zul_command::none, 0, {}, 2, 1, "Error writing file <stdout>\n"},
      {"write fails, REPLACE", zul_command::replace, 0, {}, 2, 1, "Error writing file <stdout>\n"},
  };
  // The fixture lives through all the cases, so each turn sets every fault again, empty ones
  // included, and clears both texts. Otherwise one case's failure would carry over into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    input = unconverted;
    input_error = c.input_error;
    input_faults.fail_at = c.read_fault;
    output_faults.fail_at = c.write_fault;
    output.clear();
    err.clear();
    run_settings settings;
    settings.hook_command = c.hook;
    const auto result = filter(settings);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace kelvor::testing
