// kelvor.exe with the long options: the standard input as a filter in both
// modes, its temporary file, and --check and --diff of files, with the
// handles and the temporary directory of Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/diff_apply.h"

namespace kelvor {
namespace {

using testing::run_kelvor;
using testing::temp_dir;

// Mixes CRLF with a bare LF, and ends in a 0x1A byte with no newline after it. A text-mode handle
// on Windows would translate the line ends and could take the 0x1A for the end of the file, so
// only binary handling passes these bytes whole.
const std::string sample = "* Vyk:2.0\r\n1abc{.def &A&\r\n2ghi\r\n* plain\n1a\tb\x1a";

testing::process_options with_input(std::string input) {
  testing::process_options options;
  options.input = std::move(input);
  return options;
}

TEST(LongOptions, FilterGivesTheBytesOfTheInPlaceRun) {
  temp_dir dir;
  // Grows by 38 bytes a round and stops at the first size not below 5 MiB: 137971 rounds, 5242898
  // bytes, well past the 4 MiB limit.
  std::string big;
  while (big.size() < 5 * 1024 * 1024) big += "1abcdefghij{.klmnop %I% &A&\r\n* plain\r\n";
  struct filter_case {
    // Must not be empty: the first option labels the case's trace.
    std::vector<std::string> options;
    std::string text;
  };
  const filter_case cases[] = {
      {{"-l", "-c"}, sample},
      {{"-b", "-l", "-c"}, sample},
      {{"-r", "FETCH"}, sample},
      // Past 4 MiB the held input goes to a temporary file.
      {{"-b", "-r", "CREATE"}, big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.front());
    // Written afresh for each case, since the update at the end of the previous one has converted
    // it.
    dir.write("a.vyk", c.text);
    std::vector<std::string> filter_arguments{"--stdin"};
    filter_arguments.insert(filter_arguments.end(), c.options.begin(), c.options.end());
    const auto filtered = run_kelvor(filter_arguments, dir.path(), with_input(c.text));
    EXPECT_EQ(filtered.exit_status, 0);
    EXPECT_EQ(filtered.err, "");
    std::vector<std::string> update_arguments{"-q", "a.vyk"};
    update_arguments.insert(update_arguments.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(run_kelvor(update_arguments, dir.path()).exit_status, 0);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of both strings, as
    // EXPECT_EQ would.
    EXPECT_TRUE(filtered.out == dir.read("a.vyk")) << "the filtered bytes differ";
  }
}

TEST(LongOptions, FilterRefusesAFileArgument) {
  temp_dir dir;
  dir.write("a.vyk", sample);
  // The capitals show that a long option is known in any case; the message still spells it in
  // small letters.
  const auto result = run_kelvor({"--STDIN", "a.vyk"}, dir.path(), with_input(sample));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.starts_with("File argument with --stdin: a.vyk\nUsage: kelvor")) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(dir.read("a.vyk"), sample);
}

TEST(LongOptions, CheckListsAndDiffAppliesToTheConvertedBytes) {
  temp_dir dir;
  dir.write("a.vyk", sample);
  // Already in converted form, so it is the one counted as unchanged.
  dir.write("done.vyk", "* plain\r\n");
  const auto listed = run_kelvor({"--check", "-l", "-c", "a.vyk", "done.vyk"}, dir.path());
  // Status 1 here means that a file would change, not that one failed: the summary counts 0
  // failed.
  EXPECT_EQ(listed.exit_status, 1);
  EXPECT_EQ(listed.out, "a.vyk\n");
  EXPECT_EQ(listed.err, "1 file would change, 1 unchanged, 0 failed\n");

  const auto diff = run_kelvor({"--diff", "-l", "-c", "a.vyk", "done.vyk"}, dir.path());
  EXPECT_EQ(diff.exit_status, 1);
  EXPECT_TRUE(diff.out.starts_with("--- a.vyk\n+++ a.vyk\n@@ ")) << diff.out;
  // Has to follow the --check and --diff runs, which need the unconverted file. It gives the bytes
  // that the patched sample must equal.
  ASSERT_EQ(run_kelvor({"-q", "-l", "-c", "a.vyk", "done.vyk"}, dir.path()).exit_status, 0);
  const auto patched = testing::apply_unified_diff(sample, diff.out);
  ASSERT_TRUE(patched.has_value()) << diff.out;
  EXPECT_EQ(*patched, dir.read("a.vyk"));
  EXPECT_EQ(dir.read("done.vyk"), "* plain\r\n");

  // A second look at the converted files finds nothing to do, so converting twice equals
  // converting once.
  const auto after = run_kelvor({"--check", "-l", "-c", "a.vyk", "done.vyk"}, dir.path());
  EXPECT_EQ(after.exit_status, 0);
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err, "0 files would change, 2 unchanged, 0 failed\n");
}

TEST(LongOptions, StandardInputIsCheckedAsDash) {
  temp_dir dir;
  // One record becomes two, hence the hunk "-1 +1,2": one old line, two new. The removed line
  // keeps its CR within the diff.
  const auto result = run_kelvor({"--stdin", "--diff", "-b", "-c"}, dir.path(), with_input("1a{.b\r\n"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "--- -\n+++ -\n@@ -1 +1,2 @@\n-1a{.b\r\n+1a\n+2{.b\n");
}

// The .kelvor above the working directory is found through the drive's
// names, up to the repository's root, and read although Windows tells no
// owner and every writable file has the write bits of all.
TEST(LongOptions, SettingsAreFoundAboveTheWorkingDirectory) {
  temp_dir top;
  top.write(".kelvor", "-l20 -b\r\n");
  top.write("sub/deeper/a.vyk", sample);
  top.write("sub/deeper/b.vyk", sample);
  // The .git directory makes repo a repository's root, where the search from c.vyk's directory
  // ends, one level below the .kelvor.
  top.write("repo/.git/HEAD", "");
  top.write("repo/c.vyk", sample);
  const auto found = run_kelvor({"-x", "a.vyk"}, top / "sub/deeper");
  EXPECT_EQ(found.exit_status, 0) << found.err;
  const auto named = found.out.find("Settings file: ");
  ASSERT_NE(named, std::string::npos) << found.out;
  EXPECT_NE(found.out.find(".kelvor", named), std::string::npos) << found.out;
  // The same options typed by hand, with the .kelvor shut out, give the bytes a.vyk must have if
  // the settings were applied.
  ASSERT_EQ(run_kelvor({"--no-settings", "-q", "-l20", "-b", "b.vyk"}, top / "sub/deeper")
                .exit_status,
            0);
  EXPECT_TRUE(top.read("sub/deeper/a.vyk") == top.read("sub/deeper/b.vyk"));
  // Without this, two files both left unconverted would pass the comparison above.
  EXPECT_NE(top.read("sub/deeper/a.vyk"), sample);

  // Beyond the repository's root it is not read.
  const auto beyond = run_kelvor({"-x", "c.vyk"}, top / "repo");
  EXPECT_EQ(beyond.exit_status, 0) << beyond.err;
  EXPECT_EQ(beyond.out.find("Settings file"), std::string::npos) << beyond.out;
}

}  // namespace
}  // namespace kelvor
