// The long options on the command line: which words they are, how the
// letter options and file arguments are read around them, and the decisions
// of a run with --stdin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/build_info.h"
#include "front/command_line.h"
#include "front/expected_text.h"
#include "front/front_end.h"
#include "front/long_help.h"
#include "front/long_options.h"
#include "support/string_sink.h"

namespace kelvor {
namespace {

using testing::rejected;
using testing::usage_text;

// Puts the program name in front, as the readers expect it at index 0 and count no file argument
// there. The list is taken by value, so the caller's row stays as written and can still be shown
// in a trace.
std::vector<std::string> with_program(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "kelvor");
  return arguments;
}

// A word matches only as a whole, with letter case ignored: "--chec", "---check" and "--stdin "
// with its trailing blank all fail. "--check=x" fails too, because that option takes no value.
TEST(LongOptions, OnlyTheExactWordsInEitherCase) {
  struct word_case {
    const char* argument;
    bool is_long;
  };
  const word_case cases[] = {
      {"--check", true},  {"--CHECK", true},   {"--Diff", true},    {"--stdin", true},
      {"--help", true},   {"--VERSION", true}, {"--check=x", false}, {"--foo", false},
      {"-check", false},  {"--chec", false},   {"---check", false}, {"--", false},
      {"check", false},   {"--stdin ", false},
      {"--git-filter-process", true}, {"--GIT-Filter-Process", true}, {"--git-filter", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    long_option found{};
    EXPECT_EQ(find_long_option(c.argument, found), c.is_long);
  }
  // The table above has "--" as no long option. It is told by this separate check, which must not
  // take a longer run of dashes for the marker.
  EXPECT_TRUE(is_end_of_options("--"));
  EXPECT_FALSE(is_end_of_options("---"));
}

TEST(LongOptions, AreReadUpToTheEndMarker) {
  // Traced: "a" does not stop the reading, "--DIFF" sets diff, "-l" is passed over, and "--" sets
  // end_marker. The "--check" behind the marker is a file name by then, so check stays false.
  const auto set = read_long_options(with_program({"a", "--DIFF", "-l", "--", "--check"}));
  EXPECT_TRUE(set.diff);
  EXPECT_FALSE(set.check);
  EXPECT_TRUE(set.end_marker);
  // An unknown word such as "--foo" leaves the set empty here. Refusing it is left to
  // parse_command_line, as the rows further down show.
  EXPECT_FALSE(read_long_options(with_program({"-l", "--foo", "a"})).any());
}

// The pattern options need text after the '=', so "--include=" and "--exclude" both fail, while
// "--recursive=1" fails for having a value. "--recovery" guards against matching "--recover" as a
// mere prefix.
TEST(LongOptions, TreeWordsAndTheirPatterns) {
  struct word_case {
    const char* argument;
    bool is_long;
  };
  const word_case cases[] = {
      {"--recursive", true},  {"--RECURSIVE", true},   {"--recover", true},
      {"--include=*.vyk", true}, {"--Exclude=a b", true}, {"--include=", false},
      {"--exclude", false},   {"--recursive=1", false}, {"--recovery", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    long_option found{};
    EXPECT_EQ(find_long_option(c.argument, found), c.is_long);
  }
  // Only the option word ignores case. The pattern keeps its own, so "*.TXT" is not folded, and
  // repeated options add to the list in the order given.
  const auto set = read_long_options(with_program(
      {"--include=*.TXT", "a", "--INCLUDE=x?", "--exclude=o*", "--recursive", "--", "--recover"}));
  EXPECT_EQ(set.includes, (std::vector<std::string>{"*.TXT", "x?"}));
  EXPECT_EQ(set.excludes, std::vector<std::string>{"o*"});
  EXPECT_TRUE(set.recursive);
  EXPECT_FALSE(set.recover);
  // A pattern on its own is enough for any() to be true, without --recursive.
  EXPECT_TRUE(read_long_options(with_program({"--exclude=x", "a"})).any());
}

// Each --jobs before the marker replaces the one before it: 3 gives way to 12, and the 5 after
// "--" is not read.
TEST(LongOptions, JobsTakesTheLastNumberGiven) {
  const auto set = read_long_options(with_program({"--jobs=3", "a", "--Jobs=12", "--", "--jobs=5"}));
  EXPECT_EQ(set.jobs, 12U);
  EXPECT_TRUE(read_long_options(with_program({"--jobs=1", "a"})).any());
  EXPECT_EQ(read_long_options(with_program({"--jobs=0", "a"})).jobs, 0U);
}

// One command line and what parsing it must give. break_at_length defaults to false, so only rows
// with an effective -l name it.
struct parse_case {
  std::vector<std::string> arguments;
  std::vector<std::string> files;
  std::string err;
  bool break_at_length = false;
};

// A refused word does not stop the parsing: "--foo" is told with the usage text and "a" is still
// collected. A known long option such as "--check" is dropped in silence, being neither a file nor
// an error. Only the first "--" is a marker, so a second one is a file name.
TEST(LongOptions, LetterOptionsAndFilesAroundThem) {
  const parse_case cases[] = {
      {{"-l", "--", "-odd.vyk"}, {"-odd.vyk"}, "", true},
      {{"--", "-l", "--check", "--", "-"}, {"-l", "--check", "--", "-"}, ""},
      {{"a", "--check", "-l", "b"}, {"a", "b"}, "", true},
      {{"--check=x", "a"}, {"a"}, rejected("--check=x")},
      {{"--foo", "a"}, {"a"}, rejected("--foo")},
      {{"-check", "a"}, {"a"}, rejected("-check")},
      // A bare -r takes no long option for its command.
      {{"-r", "--check", "a"}, {"a"}, rejected("-r")},
      {{"-r", "--", "create"}, {"create"}, rejected("-r")},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& argument : c.arguments) trace += " [" + argument + "]";
    SCOPED_TRACE(trace);
    // The sink and the state are new for each row, so neither messages nor parsing state can carry
    // over from the row before.
    string_sink err;
    front_state state;
    const parse_result result = parse_command_line(with_program(c.arguments), err, state, true);
    EXPECT_EQ(result.file_arguments, c.files);
    // The count is a field of its own beside the list, and the two must agree.
    EXPECT_EQ(result.file_count, c.files.size());
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(result.settings.break_at_length, c.break_at_length);
  }
}

// With a long option present, a bad option or a file argument that does not belong ends the run
// with status 1. The same bad letter options in a plain run end with 0, as the whole-run tests
// expect. Help, and --diff without a file, still end with 0.
TEST(LongOptions, StandardInputTakesNoFileArgument) {
  // goes_on tells whether settle_run hands back settings; without them the run is over and status
  // is its result. out stays empty in these rows, as even the usage text goes to the error stream.
  struct stdin_case {
    std::vector<std::string> arguments;
    bool goes_on;
    int status;
    std::string err;
    std::string out = "";
  };
  const stdin_case cases[] = {
      {{"--stdin"}, true, 0, ""},
      {{"--stdin", "-l", "-r", "create"}, true, 0, ""},
      {{"--stdin", "a.vyk"}, false, 1, "File argument with --stdin: a.vyk\n" + usage_text},
      {{"--stdin", "--", "-"}, false, 1, "File argument with --stdin: -\n" + usage_text},
      {{"--stdin", "-h"}, false, 0, usage_text},
      {{"--stdin", "-z"}, false, 1, rejected("-z")},
      {{"--stdin", "-r", "store"}, false, 1, "Unknown ZUL command STORE\n" + usage_text},
      {{"--check", "-z", "a.vyk"}, false, 1, rejected("-z")},
      {{"--check", "-h", "a.vyk"}, false, 0, usage_text},
      {{"--diff"}, false, 0, "No arguments\n" + usage_text},
      {{"--git-filter-process", "-b", "-l", "-c"}, true, 0, ""},
      {{"--git-filter-process", "-l", "a.vyk"}, false, 1,
       "File argument with --git-filter-process: a.vyk\n" + usage_text},
      {{"--git-filter-process", "-l0"}, false, 1, rejected("-l0")},
      // --recover needs no file argument: the current directory.
      {{"--recover"}, true, 0, ""},
      {{"--recover", "-h"}, false, 0, usage_text},
      {{"--recover", "--check", "a"}, false, 1,
       "--recover cannot be combined with --check, --diff or --stdin\n" + usage_text},
      {{"--stdin", "--recover"}, false, 1,
       "--recover cannot be combined with --check, --diff or --stdin\n" + usage_text},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& argument : c.arguments) trace += " [" + argument + "]";
    SCOPED_TRACE(trace);
    string_sink out;
    string_sink err;
    console con{out, err};
    // Kept in a variable because settle_run needs both the list and the long options read from
    // that same list.
    const auto arguments = with_program(c.arguments);
    const settled_run run = settle_run(arguments, read_long_options(arguments), con);
    EXPECT_EQ(run.settings.has_value(), c.goes_on);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(out.text(), c.out);
  }
}

// A plain run with -x writes this report to the standard output. With --stdin that stream must
// stay empty, so the report has to move to the error stream.
TEST(LongOptions, SettingsReportOfAFilterGoesToTheErrorStream) {
  string_sink out;
  string_sink err;
  console con{out, err};
  const auto arguments = with_program({"--stdin", "-x"});
  const settled_run run = settle_run(arguments, read_long_options(arguments), con);
  EXPECT_TRUE(run.settings.has_value());
  EXPECT_EQ(out.text(), "");
  // Only the start is compared, since the build date and time follow. The name in brackets is the
  // first element that with_program put in.
  EXPECT_TRUE(err.text().starts_with("KELVOR (kelvor) version " + std::string(version_text) + ", compiled ")) << err.text();
}

// The git filter process answers git on the standard output: nothing else goes there.
TEST(LongOptions, SettingsReportOfTheGitFilterProcessGoesToTheErrorStream) {
  string_sink out;
  string_sink err;
  console con{out, err};
  const auto arguments = with_program({"--git-filter-process", "-x"});
  const settled_run run = settle_run(arguments, read_long_options(arguments), con);
  EXPECT_TRUE(run.settings.has_value());
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(err.text().starts_with("KELVOR (kelvor) version ")) << err.text();
}

// The usage text must come first and unchanged, with the long options after it.
TEST(LongOptions, HelpIsTheUsageTextAndTheLongOptions) {
  string_sink out;
  print_long_help(out);
  EXPECT_TRUE(out.text().starts_with(usage_text));
  // The end marker is looked for with blanks on both sides; a bare "--" would be found inside any
  // long option.
  for (const char* word : {"--check", "--diff", "--stdin", "--git-filter-process", "--help",
                           "--version", "  --  ", "--recursive", "--include=GLOB",
                           "--exclude=GLOB", "--recover", "--settings=FILE", "--no-settings"}) {
    // The search begins behind the usage text, so a word counts only if the added part has it. If
    // the output were shorter than that, find would give npos and the check would fail.
    EXPECT_NE(out.text().find(word, usage_text.size()), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace kelvor
