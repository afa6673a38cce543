/*
 * These tests pin down how parse_command_line turns an argument list into settings, a file count,
 * a help flag, the text given to -r and messages on the error stream. Nearly every test is a table
 * of parse_case rows handed to check_all, which runs check on each row with a new sink and a new
 * front_state. A row states its settings as changes to a default run_settings, and check compares
 * the resulting record with the parser's. The error text is compared as one string, so the order
 * and repetition of messages matter as much as their wording.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "front/command_line.h"
#include "front/expected_text.h"
#include "support/string_sink.h"

namespace kelvor {
namespace {

using testing::rejected;
using testing::unknown_command;
using testing::usage_text;

// The defaults describe a run that changes nothing and says nothing, so a row names only what
// differs. Designated initializers must follow the order of declaration, so moving a field here
// breaks rows that name it together with another.
struct parse_case {
  std::vector<std::string> arguments;  // after the program name
  // Receives a default run_settings and alters it in place. The record is then compared as a
  // whole, so a row without this function claims that the settings end up equal to the defaults,
  // even where options were given, as with -b -t.
  std::function<void(run_settings&)> expect = [](run_settings&) {};  // changes from the defaults
  std::size_t file_count = 0;
  bool help_requested = false;
  // Empty optional and empty string are different results: a lone -r leaves no command text, while
  // -r followed by an empty argument yields "".
  std::optional<std::string> command_text = std::nullopt;
  std::string err = "";  // everything said on the error stream, in order
};

// The brackets make empty arguments and blanks visible in a failure message: {"-r", ""} becomes "
// [-r] []".
std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += " [" + argument + "]";
  return text;
}

// Puts a program name in front, because the parser does not count the first argument as a file: a
// row with no arguments must give a file count of 0. The sink and the state are local, so neither
// messages nor stop_requested can leak from one row into the next. The trace names the arguments
// on any failure below it.
void check(const parse_case& c) {
  SCOPED_TRACE(describe(c.arguments));
  std::vector<std::string> arguments{"kelvor"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

  string_sink err;
  front_state state;
  const parse_result result = parse_command_line(arguments, err, state);

  run_settings expected;
  c.expect(expected);
  EXPECT_EQ(result.settings, expected);
  EXPECT_EQ(result.file_count, c.file_count);
  EXPECT_EQ(result.help_requested, c.help_requested);
  EXPECT_EQ(result.command_text, c.command_text);
  // Parsing alone does not print the usage text for -h: such a row expects help_requested with an
  // empty error stream, and therefore stop_requested still false. A bad option such as -z does
  // print it, and so sets the flag.
  EXPECT_EQ(err.text(), c.err);
  // Only a usage text sets the flag; the unknown command alone does not.
  EXPECT_EQ(state.stop_requested, c.err.find(usage_text) != std::string::npos);
}

// The checks are EXPECT and not ASSERT, so a failing row does not keep the later rows from
// running.
void check_all(const std::vector<parse_case>& cases) {
  for (const auto& c : cases) check(c);
}

// Limits at which a -l value stops. 99999999999 is stored as 2147483647 and accepted, since it is
// still positive; -99999999999 is stored as -2147483648 and rejected like other values below 1.
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

// Files and options may be mixed in any order: in a -c b c the option is taken out and three files
// remain. The names with percent signs and a backslash must count like any other name.
TEST(ParseCommandLine, CountsFileArguments) {
  check_all({
      {.arguments = {}},
      {.arguments = {"a.vyk"}, .file_count = 1},
      {.arguments = {""}, .file_count = 1},  // an empty argument names a file
      {.arguments = {"-", "a.vyk"}, .file_count = 1},  // a lone dash is ignored
      {.arguments = {"-"}},
      {.arguments = {"a", "-c", "b", "c"},
       .expect = [](run_settings& s) { s.break_at_fields = true; },
       .file_count = 3},
      {.arguments = {"%s%n", "x\\y"}, .file_count = 2},
  });
}

// The number is read from the front of the text after the letter: blanks and a plus sign may come
// first, and reading stops at the first character that does not fit, so -L40x gives 40 without
// complaint. With no digits at all the value is 0, which is why -lx is rejected just like -l0. The
// smallest accepted length is 1. Each form turns break_at_length on, even a rejected one, and a
// bare -l leaves max_length at its default.
TEST(ParseCommandLine, LengthOption) {
  check_all({
      {.arguments = {"-l"}, .expect = [](run_settings& s) { s.break_at_length = true; }},
      {.arguments = {"-l40"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = 40; }},
      {.arguments = {"-L40x"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = 40; }},
      {.arguments = {"-l+40"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = 40; }},
      {.arguments = {"-l \t40"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = 40; }},
      {.arguments = {"-l1"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = 1; }},
      // A separate number is a file name, not the length.
      {.arguments = {"-l", "40"},
       .expect = [](run_settings& s) { s.break_at_length = true; },
       .file_count = 1},
      {.arguments = {"-l30", "-l50"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = 50; }},
      // A rejected value is stored all the same.
      {.arguments = {"-l0"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = 0; },
       .err = rejected("-l0")},
      {.arguments = {"-l-3"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = -3; },
       .err = rejected("-l-3")},
      {.arguments = {"-lx"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = 0; },
       .err = rejected("-lx")},
      // Beyond 32 bits the value saturates: a huge length is still a length.
      {.arguments = {"-l99999999999"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = int32_max; }},
      {.arguments = {"-l-99999999999"},
       .expect = [](run_settings& s) { s.break_at_length = true; s.max_length = int32_min; },
       .err = rejected("-l-99999999999")},
  });
}

// Here 0 is a valid choice, so -ux, which reads as 0, selects to_percent without an error, unlike
// -lx. Values other than 0 and 1 are rejected and, in contrast to -l, leave the setting alone.
// 4294967297 is 2^32 + 1, which would turn into 1 if it were cut to 32 bits before the check.
TEST(ParseCommandLine, KeywordConversionOption) {
  check_all({
      {.arguments = {"-u"}},  // alone it changes nothing
      {.arguments = {"-u0"},
       .expect = [](run_settings& s) { s.keyword_mode = keyword_conversion::to_percent; }},
      {.arguments = {"-U1"},
       .expect = [](run_settings& s) { s.keyword_mode = keyword_conversion::to_ampersand; }},
      {.arguments = {"-ux"},
       .expect = [](run_settings& s) { s.keyword_mode = keyword_conversion::to_percent; }},
      {.arguments = {"-u1x"},
       .expect = [](run_settings& s) { s.keyword_mode = keyword_conversion::to_ampersand; }},
      {.arguments = {"-u1", "-u0"},
       .expect = [](run_settings& s) { s.keyword_mode = keyword_conversion::to_percent; }},
      {.arguments = {"-u2"}, .err = rejected("-u2")},
      {.arguments = {"-u-1"}, .err = rejected("-u-1")},
      {.arguments = {"-u4294967297"}, .err = rejected("-u4294967297")},  // no wrap to 1
  });
}

// Options that share a setting overwrite each other, and the last one wins: -b -t ends in text
// mode, which is the default, while -t -b ends in binary. In the same way -q -v returns to the
// default verbosity. The words -keep and -help are accepted whole; other words, such as -quiet,
// count as a flag with stray text and are covered by the next test.
TEST(ParseCommandLine, FlagOptionsInEitherCase) {
  check_all({
      {.arguments = {"-c"}, .expect = [](run_settings& s) { s.break_at_fields = true; }},
      {.arguments = {"-S"}, .expect = [](run_settings& s) { s.break_keywords = true; }},
      {.arguments = {"-B"}, .expect = [](run_settings& s) { s.binary_output = true; }},
      {.arguments = {"-b", "-t"}},
      {.arguments = {"-t", "-b"}, .expect = [](run_settings& s) { s.binary_output = true; }},
      {.arguments = {"-P"}, .expect = [](run_settings& s) { s.preserve_stamps = true; }},
      {.arguments = {"-K"}, .expect = [](run_settings& s) { s.keep_originals = true; }},
      {.arguments = {"-keep"}, .expect = [](run_settings& s) { s.keep_originals = true; }},
      {.arguments = {"-Q"},
       .expect = [](run_settings& s) { s.verbosity = verbosity_level::quiet; }},
      {.arguments = {"-q", "-v"}},
      {.arguments = {"-q", "-X"},
       .expect = [](run_settings& s) { s.verbosity = verbosity_level::extra; }},
      {.arguments = {"-x", "-q"},
       .expect = [](run_settings& s) { s.verbosity = verbosity_level::quiet; }},
      {.arguments = {"-h"}, .help_requested = true},
      {.arguments = {"-H"}, .help_requested = true},
      {.arguments = {"-help"}, .help_requested = true},
  });
}

// The first letter takes effect although the argument is reported as bad. In -b -tt the bad -tt
// still switches back to text, so the settings equal the defaults, and -verbose selects the
// verbosity that is already the default. The rest is not read as further flags: -pq preserves
// stamps but does not make the run quiet.
TEST(ParseCommandLine, TextAfterAFlagIsABadOptionThatStillTakesEffect) {
  check_all({
      {.arguments = {"-bx"},
       .expect = [](run_settings& s) { s.binary_output = true; },
       .err = rejected("-bx")},
      {.arguments = {"-cc"},
       .expect = [](run_settings& s) { s.break_at_fields = true; },
       .err = rejected("-cc")},
      {.arguments = {"-s1"},
       .expect = [](run_settings& s) { s.break_keywords = true; },
       .err = rejected("-s1")},
      {.arguments = {"-b", "-tt"}, .err = rejected("-tt")},
      {.arguments = {"-pq"},
       .expect = [](run_settings& s) { s.preserve_stamps = true; },
       .err = rejected("-pq")},
      {.arguments = {"-quiet"},
       .expect = [](run_settings& s) { s.verbosity = verbosity_level::quiet; },
       .err = rejected("-quiet")},
      {.arguments = {"-verbose"}, .err = rejected("-verbose")},
      {.arguments = {"-xx"},
       .expect = [](run_settings& s) { s.verbosity = verbosity_level::extra; },
       .err = rejected("-xx")},
  });
}

// The rows with two dashes hold because check passes only three arguments to parse_command_line.
// With a fourth argument of true, as the long option tests pass, -- ends the options instead of
// being rejected. The byte \xe9 is negative where char is signed, so it must not reach a character
// function or a table index unconverted.
TEST(ParseCommandLine, UnknownOptionsSetNothingAndParsingGoesOn) {
  check_all({
      {.arguments = {"-z"}, .err = rejected("-z")},
      {.arguments = {"--"}, .err = rejected("--")},
      {.arguments = {"--keep"}, .err = rejected("--keep")},
      {.arguments = {"-1"}, .err = rejected("-1")},
      {.arguments = {"-\xe9"}, .err = rejected("-\xe9")},
      {.arguments = {"-%s%d"}, .err = rejected("-%s%d")},  // shown as data, not a format
      // Each bad option is reported where it stands; later options still count.
      {.arguments = {"-z", "-c", "-y", "a.vyk"},
       .expect = [](run_settings& s) { s.break_at_fields = true; },
       .file_count = 1,
       .err = rejected("-z") + rejected("-y")},
  });
}

// The command is found without regard to case, but command_text keeps it as typed. An argument
// taken as the command is not counted as a file, so -r create a has one file. An unknown word
// leaves hook_command at its default and asks for help; its message shows the upper-case key, cut
// to 33 characters: from the 40-character word, 26 letters and the digits 0 to 6 remain.
TEST(ParseCommandLine, HookCommandText) {
  // Builds the expectation for rows where the hook command is the only change. The inner lambda
  // captures the command by value because it is called after this one has returned; a reference to
  // the parameter would dangle by then.
  const auto as = [](zul_command command) {
    return [command](run_settings& s) { s.hook_command = command; };
  };
  check_all({
      {.arguments = {"-r", "create", "a"},
       .expect = as(zul_command::create), .file_count = 1, .command_text = "create"},
      {.arguments = {"-R", "CREATE", "a"},
       .expect = as(zul_command::create), .file_count = 1, .command_text = "CREATE"},
      {.arguments = {"-rCreate", "a"},
       .expect = as(zul_command::create), .file_count = 1, .command_text = "Create"},
      {.arguments = {"a", "-r", "replace"},
       .expect = as(zul_command::replace), .file_count = 1, .command_text = "replace"},
      {.arguments = {"-rReSeRvE"}, .expect = as(zul_command::reserve),
       .command_text = "ReSeRvE"},
      {.arguments = {"-rfetch"}, .expect = as(zul_command::fetch), .command_text = "fetch"},
      // The hook presets are the caller's to apply.
      {.arguments = {"-r", "create", "-l30", "-s", "-u1", "-b", "a"},
       .expect =
           [](run_settings& s) {
             s.hook_command = zul_command::create;
             s.break_at_length = true;
             s.max_length = 30;
             s.break_keywords = true;
             // The typed -u1 stands at this stage, and break_at_fields is still off. For the same
             // arguments settle_run_settings ends with to_percent and break_at_fields on, because
             // it applies the create preset afterwards.
             s.keyword_mode = keyword_conversion::to_ampersand;
             s.binary_output = true;
           },
       .file_count = 1,
       .command_text = "create"},
      // Only the last -r counts.
      {.arguments = {"-r", "create", "-rfetch", "a"},
       .expect = as(zul_command::fetch), .file_count = 1, .command_text = "fetch"},
      {.arguments = {"-r", "creates", "a"},
       .file_count = 1, .help_requested = true, .command_text = "creates",
       .err = unknown_command("CREATES")},
      // A lone file after -r is taken for the command.
      {.arguments = {"-r", "f"},
       .help_requested = true, .command_text = "f", .err = unknown_command("F")},
      {.arguments = {"-r", "%s%s%s"},
       .help_requested = true, .command_text = "%s%s%s", .err = unknown_command("%S%S%S")},
      {.arguments = {"-r", "abcdefghijklmnopqrstuvwxyz0123456789ABCD", "a"},
       .file_count = 1, .help_requested = true,
       .command_text = "abcdefghijklmnopqrstuvwxyz0123456789ABCD",
       .err = unknown_command("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456")},
      // The unknown command is resolved after all options.
      {.arguments = {"-rbad", "-z"},
       .help_requested = true, .command_text = "bad",
       .err = rejected("-z") + unknown_command("BAD")},
  });
}

// A bare -r takes the next argument unless there is none or it starts with a dash, and a lone dash
// counts as such too. The refused argument is then handled on its own. In -rcreate -r the hook
// command stays unset as well, which shows that the command is settled from the final text and not
// when the first -r is met. An empty argument has no leading dash, so it is taken.
TEST(ParseCommandLine, MinusRWithoutACommand) {
  check_all({
      {.arguments = {"-r"}, .err = rejected("-r")},
      {.arguments = {"a", "-R"}, .file_count = 1, .err = rejected("-R")},
      // The next argument is an option: -r is bad, the option takes effect,
      // and the file still counts.
      {.arguments = {"-r", "-l", "a"},
       .expect = [](run_settings& s) { s.break_at_length = true; },
       .file_count = 1,
       .err = rejected("-r")},
      {.arguments = {"-r", "-", "a"}, .file_count = 1, .err = rejected("-r")},
      // A -r that finds nothing clears the command text of an earlier one.
      {.arguments = {"-rcreate", "-r"}, .err = rejected("-r")},
      // An empty command is consumed, rejected, and reported again as a command.
      {.arguments = {"-r", ""},
       .help_requested = true,
       .command_text = "",
       .err = rejected("-r") + unknown_command("")},
      {.arguments = {"-r", "", "a"},
       .file_count = 1,
       .help_requested = true,
       .command_text = "",
       .err = rejected("-r") + unknown_command("")},
  });
}

// check always adds a program name, so this case has to call the parser directly. Skipping the
// first argument without looking would step past the end of an empty list.
TEST(ParseCommandLine, CopesWithAnEmptyArgumentList) {
  string_sink err;
  front_state state;
  const parse_result result = parse_command_line({}, err, state);
  EXPECT_EQ(result.file_count, 0u);
  EXPECT_EQ(result.settings, run_settings{});
  EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace kelvor
