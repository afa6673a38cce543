// Whole runs around the settings of a run: a typo'd long option, the
// settings file of --settings=FILE (the command line wins, a bad word
// touches nothing) and the summary line that ends a run over files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "front/expected_text.h"
#include "support/run_process.h"
#include "support/sample_texts.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

std::size_t lines_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A typo'd long option keeps today's messages. Alone it is the bad option
// of a run without long options (status 0); beside a recognised long option
// the run fails, so a CI step that checks with --check never turns green.
TEST(TypoedLongOption, IsABadOptionThatFailsBesideALongOption) {
  struct typo_case {
    std::vector<std::string> arguments;
    int status;
  };
  const typo_case cases[] = {
      {{"--chek", "a.vyk"}, 0},
      {{"-l", "--recursiv", "a.vyk"}, 0},
      {{"--check", "--chek", "a.vyk"}, 1},
      {{"--chek", "--diff", "a.vyk"}, 1},
      {{"--settings=k", "--chek", "a.vyk"}, 1},
      {{"--jobs=2", "--chek", "a.vyk"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    temp_dir dir;
    dir.write("a.vyk", sample);
    dir.write("k", "-l -c\n");
    const auto result = run_kelvor(c.arguments, dir.path());
    EXPECT_EQ(result.exit_status, c.status);
    const std::string typo = c.arguments[0] == "--chek" ? "--chek" : c.arguments[1];
    EXPECT_EQ(result.err, rejected(typo));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.read("a.vyk"), sample);
    EXPECT_FALSE(dir.exists("a.&&&"));
  }
}

TEST(SettingsFileRun, TheCommandLineWinsInEveryMode) {
  temp_dir dir;
  dir.write("kelvor.settings", "# the layout of this tree\n-l30 -c   # fields too\n\t-b\r\n");
  run_settings wanted;
  wanted.break_at_length = true;
  wanted.max_length = 40;  // -l40 of the command line over the file's -l30
  wanted.break_at_fields = true;
  wanted.binary_output = true;
  const std::string expected = converted(sample, wanted);
  ASSERT_NE(expected, sample);

  dir.write("a.vyk", sample);
  const auto before = run_kelvor({"--check", "--settings=kelvor.settings", "-l40", "a.vyk"}, dir.path());
  EXPECT_EQ(before.exit_status, 1);
  EXPECT_EQ(before.out, "a.vyk\n");

  process_options input;
  input.input = sample;
  const auto filtered = run_kelvor({"--stdin", "-l40", "--settings=kelvor.settings"}, dir.path(), input);
  EXPECT_EQ(filtered.exit_status, 0);
  EXPECT_EQ(filtered.err, "");
  EXPECT_TRUE(filtered.out == expected);

  const auto updated = run_kelvor({"-q", "--settings=kelvor.settings", "-l40", "a.vyk"}, dir.path());
  EXPECT_EQ(updated.exit_status, 0);
  EXPECT_EQ(updated.err, "");
  EXPECT_TRUE(dir.read("a.vyk") == expected);

  const auto after = run_kelvor({"--check", "-l40", "--settings=kelvor.settings", "a.vyk"}, dir.path());
  EXPECT_EQ(after.exit_status, 0);
  EXPECT_EQ(after.out, "");

  // The report shows the settings as they were applied.
  const auto report = run_kelvor({"--settings=kelvor.settings", "-x", "-t", "a.vyk"}, dir.path());
  EXPECT_NE(report.out.find(report_body("30", "yes", "text", "no", "no")),
            std::string::npos)
      << report.out;
}

// A settings file that cannot be used ends the run before anything: no
// usage text, no file opened, status 1, whatever the mode.
TEST(SettingsFileRun, ABadOrMissingFileTouchesNothing) {
  temp_dir dir;
  dir.write("a.vyk", sample);
  dir.write("bad", "-l -c\n\n-b orders.vyk  # a name is no setting\n");
  const std::string bad_word = "bad:3: Not a letter option: orders.vyk\n";
  const std::string missing = "Cannot read settings file none: No such file or directory\n";
  struct bad_case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const bad_case cases[] = {
      {{"--settings=bad", "a.vyk"}, bad_word},
      {{"--check", "--settings=bad", "a.vyk"}, bad_word},
      {{"--diff", "--settings=bad", "-q", "a.vyk"}, bad_word},
      {{"--stdin", "--settings=bad"}, bad_word},
      {{"--settings=none", "a.vyk"}, missing},
      {{"--settings=none", "--settings=bad", "a.vyk"}, missing + bad_word},
      {{"--settings=.", "a.vyk"}, "Cannot read settings file .: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    process_options input;
    input.input = sample;
    const auto result = run_kelvor(c.arguments, dir.path(), input);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.read("a.vyk"), sample);
    EXPECT_FALSE(dir.exists("a.&&&"));
  }
}

// Two files to change, one already in the layout, one missing, one that
// cannot be written, and a directory, which is no file of the run.
struct summary_case {
  std::vector<std::string> options;
  std::string last_line;  // empty: no summary at all
  // "updating file" lines: with a long option, not of done.vyk, which
  // stays as it is (but with -k).
  std::size_t announced = 2;
};

TEST(RunSummary, CountsWhatBecameOfEachFile) {
  const summary_case cases[] = {
      {{"--jobs=1", "-l"}, "2 files updated, 1 unchanged, 2 failed\n"},
      {{"--settings=l"}, "2 files updated, 1 unchanged, 2 failed\n"},
      // One file after another: a kept backup is a kept update.
      {{"--jobs=1", "-l", "-k"}, "3 files updated, 0 unchanged, 2 failed\n", 3},
      // A read-only file can be checked.
      {{"--check", "-l"}, "3 files would change, 1 unchanged, 1 failed\n"},
      {{"--diff", "-l"}, "3 files would change, 1 unchanged, 1 failed\n"},
      {{"--check", "-l", "-q"}, ""},
      {{"--jobs=1", "-l", "-q"}, ""},
      {{"-l", "--"}, ""},
      {{"-l"}, "", 3},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& option : c.options) label += option + " ";
    SCOPED_TRACE(label);
    temp_dir dir;
    dir.write("l", "-l");
    dir.write("a.vyk", sample);
    dir.write("b.vyk", sample);
    dir.write("done.vyk", "* plain\r\n");  // as text mode writes it
    dir.write("ro.vyk", sample);
    ::chmod((dir / "ro.vyk").c_str(), 0444);
    fs::create_directory(dir / "sub.vyk");
    std::vector<std::string> arguments = c.options;
    for (const char* name : {"a.vyk", "missing.vyk", "done.vyk", "sub.vyk", "ro.vyk", "b.vyk"}) {
      arguments.emplace_back(name);
    }
    const auto result = run_kelvor(arguments, dir.path());
    EXPECT_NE(result.exit_status, 0);
    const bool quiet = std::find(c.options.begin(), c.options.end(), "-q") != c.options.end();
    const bool checking = c.options.front() == "--check" || c.options.front() == "--diff";
    const std::size_t messages = checking ? 1 : 2;  // missing.vyk, and ro.vyk when updating
    EXPECT_EQ(lines_in(result.err), messages + (c.last_line.empty() ? 0 : 1)) << result.err;
    EXPECT_TRUE(result.err.ends_with(c.last_line)) << result.err;
    if (!quiet && !checking) {
      EXPECT_EQ(lines_in(result.out), c.announced) << result.out;
    }
  }
}

TEST(RunSummary, NotForTheStandardInput) {
  temp_dir dir;
  process_options input;
  input.input = sample;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--stdin", "-l"}, {"--stdin", "--check", "-l"},
        {"--stdin", "--jobs=2"}}) {
    SCOPED_TRACE(arguments[1]);
    const auto result = run_kelvor(arguments, dir.path(), input);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace kelvor::testing
