// What a run with long options tells: no "updating file" for a file left
// unchanged (small ones decided before the rename, big ones once their
// conversion shows a change), and a check of no file said as such.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

// Only 29 bytes, so it takes the path of small files, and -c changes it. The case that writes it
// alone expects "updating file t/f.vyk (29 bytes)".
const std::string changing = "* Vyk:2.0\n1abc{.def %I%\n2ghi\n";

// The expected texts are computed with these settings, so they must stay in step with the -c -b
// that the tests pass on the command line.
run_settings fields_binary() {
  run_settings settings;
  settings.break_at_fields = true;
  settings.binary_output = true;
  return settings;
}

// Records that -c -b breaks, to well past the 1 MiB that is compared
// before the rename.
std::string big_text() {
  // The size is tested before each record is added, so the text ends on a whole record just past 3
  // MiB, and the counter makes each record different.
  std::string text = "* Vyk:2.0\n";
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
    text += cat("1R", std::to_string(i), "{.field=value ", std::to_string(i), "\n");
  }
  return text;
}

struct announce_case {
  const char* label;
  std::vector<std::string> options;
  std::string file;          // the text of t/f.vyk before the run
  bool announced;            // "updating file t/f.vyk" on the standard output
  std::string summary;       // the error stream
};

class Announcement : public ::testing::TestWithParam<announce_case> {};

// Compares the two streams in full, then the file's contents, then its inode. The contents alone
// could not tell a file left alone from one rewritten with the same bytes.
TEST_P(Announcement, OnlyAFileRewrittenIsAnnounced) {
  const announce_case& c = GetParam();
  temp_dir dir;
  const auto path = dir.write("t/f.vyk", c.file);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::vector<std::string> arguments{"-c", "-b"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  arguments.emplace_back("t/f.vyk");
  const auto result = run_kelvor(arguments, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // The size announced is that of the file before the run, not of its converted text.
  const std::string line = cat("updating file t/f.vyk (", std::to_string(c.file.size()), " bytes)\n");
  EXPECT_EQ(result.out, c.announced ? line : "");
  EXPECT_EQ(result.err, c.summary);
  // Holds for the unchanged cases too: a text already converted must convert to itself.
  EXPECT_EQ(dir.read("t/f.vyk"), converted(c.file, fields_binary()));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  const bool rewritten = after.st_ino != before.st_ino;
  // Without a long option the line is said of a file left alone too.
  if (!c.options.empty()) {
    EXPECT_EQ(rewritten, c.announced) << "the line tells the truth";
  }
}

// These two and the table below are built at start-up in the order they are defined, so each must
// stay after the strings it uses.
const std::string small_done = converted(changing, fields_binary());
const std::string big_done = converted(big_text(), fields_binary());

// The two big files that change differ in where the change lies. With the changing text in front,
// the first bytes already differ; with "1z{.y" appended, more than 1 MiB matches first, so the
// announcement depends on the conversion reaching the end.
const announce_case announce_cases[] = {
    {"a small file that changes", {"--jobs=1"}, changing, true,
     "1 file updated, 0 unchanged, 0 failed\n"},
    {"a small file left as it is", {"--jobs=1"}, small_done, false,
     "0 files updated, 1 unchanged, 0 failed\n"},
    {"a big file left as it is", {"--jobs=1"}, big_done, false,
     "0 files updated, 1 unchanged, 0 failed\n"},
    {"a big file left as it is, on threads", {"--jobs=4"}, big_done, false,
     "0 files updated, 1 unchanged, 0 failed\n"},
    {"a big file that changes at its start", {"--jobs=1"}, changing + big_done, true,
     "1 file updated, 0 unchanged, 0 failed\n"},
    {"a big file that changes only at its end", {"--jobs=1"}, big_done + "1z{.y\n", true,
     "1 file updated, 0 unchanged, 0 failed\n"},
    {"\"--\" alone is a long option too", {"--"}, big_done, false, ""},
    // Without a long option every file is announced, as always.
    {"no long option, a small file", {}, small_done, true, ""},
    {"no long option, a big file", {}, big_done, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Files, Announcement, ::testing::ValuesIn(announce_cases), by_label());

// The text is already converted, so without -k this run would count 0 updated and 1 unchanged.
// With -k the same file is announced and counted as updated, and its backup stays under the name
// with .vyk replaced by .&&&.
TEST(Announcement, AKeptBackupIsAnUpdate) {
  temp_dir dir;
  dir.write("f.vyk", small_done);
  const auto result = run_kelvor({"--jobs=1", "-k", "-c", "-b", "f.vyk"}, dir.path());
  EXPECT_EQ(result.out, cat("updating file f.vyk (", std::to_string(small_done.size()), " bytes)\n"));
  EXPECT_EQ(result.err, "1 file updated, 0 unchanged, 0 failed\n");
  EXPECT_TRUE(dir.exists("f.&&&"));
}

// The error text is compared whole, so an extra summary line would fail the case.
struct nothing_case {
  const char* label;
  std::vector<std::string> arguments;
  std::string err;
};

class NothingChecked : public ::testing::TestWithParam<nothing_case> {};

TEST_P(NothingChecked, SaysSoAndNamesTheIncludesThatMatchedNothing) {
  temp_dir dir;
  dir.write("t/a.vyk", changing);
  dir.write("t/b.txt", changing);
  // Writing .keep creates the directory; the default pattern does not take that file, so a check
  // of "empty" finds nothing.
  dir.write("empty/.keep", "");
  const auto result = run_kelvor(GetParam().arguments, dir.path());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_EQ(result.exit_status, 0);
}

// No shell strips the quotes in the first case, so they are part of the pattern. In the second,
// *.txt matches b.txt, which --exclude=b* then drops: no file is left, yet *.txt is not listed as
// unmatched. The unmatched includes keep their command-line order.
const nothing_case nothing_cases[] = {
    {"a pattern that cmd left quoted",
     {"--check", "-c", "--include='*.vyk'", "t"},
     "No files to check: nothing matched --include='*.vyk'\n"},
    {"each include that matched nothing, with -q too",
     {"--diff", "-q", "-c", "--include=*.none", "--include=*.txt", "--include=x*", "--exclude=b*",
      "t"},
     "No files to check: nothing matched --include=*.none, --include=x*\n"},
    {"an empty tree", {"--check", "-c", "empty"}, "No files to check\n"},
    {"a tree left out whole", {"--check", "-c", "--exclude=*", "t"}, "No files to check\n"},
};

INSTANTIATE_TEST_SUITE_P(Runs, NothingChecked, ::testing::ValuesIn(nothing_cases), by_label());

// One file is enough for an ordinary check: a.vyk is listed, the summary replaces the "No files to
// check" message, and the status is 1 because the file would change.
TEST(NothingChecked, AnIncludeThatMatchedNothingBesideOneThatDidIsNoNews) {
  temp_dir dir;
  dir.write("t/a.vyk", changing);
  const auto result =
      run_kelvor({"--check", "-c", "--include=*.vyk", "--include=*.none", "t"}, dir.path());
  EXPECT_EQ(result.out, "t/a.vyk\n");
  EXPECT_EQ(result.err, "1 file would change, 0 unchanged, 0 failed\n");
  EXPECT_EQ(result.exit_status, 1);
}

}  // namespace
}  // namespace kelvor::testing
