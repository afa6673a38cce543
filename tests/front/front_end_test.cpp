/*
 * These tests follow a run from its argument list to the decision whether it goes on, and check
 * the build stamp shown in the settings report. settle_run_settings parses, applies the hook
 * presets, prints what is due and returns the final settings, or nothing when the run ends there.
 * Each table row gives the complete text expected on both streams: messages and usage on the error
 * stream, the settings report on the output stream. The expected title is built from the same
 * build functions that the last test checks for shape.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "front/build_info.h"
#include "front/expected_text.h"
#include "front/front_end.h"
#include "support/string_sink.h"

namespace kelvor {
namespace {

using testing::no_arguments;
using testing::rejected;
using testing::report_body;
using testing::unknown_command;
using testing::usage_text;

// Takes version, date and time from the build itself, so the expected title stays right in each
// new build. The views are turned into strings because operator+ does not join a std::string with
// a std::string_view.
std::string report_title(std::string_view program_name) {
  return "KELVOR (" + std::string(program_name) + ") version " + std::string(version_text) +
         ", compiled " + std::string(build_date()) + " " + std::string(build_time()) + "\n";
}

// Unlike the parser's table, the program name is part of the row, so that a wholly empty list and
// an unusual program name can be tested too.
struct decision_case {
  std::vector<std::string> arguments;  // the program name first
  std::string err;
  std::string out;
  std::optional<run_settings> settings;  // empty when the run ends here
};

// Takes a plain function pointer, to which a lambda converts only if it captures nothing. Fields
// the function leaves alone keep their defaults.
run_settings with(void (*change)(run_settings&)) {
  run_settings s;
  change(s);
  return s;
}

// A rejected option ends the run even when files are given, but a request for help comes before
// the lack of files: -h alone prints just the usage text, without "No arguments". For -z alone the
// usage text appears twice, once with the rejected option and once after the missing arguments.
// With -x the report is printed even when the run ends.
TEST(SettleRunSettings, DecidesAfterParsing) {
  const std::string title = report_title("kelvor");
  const decision_case cases[] = {
      {{"kelvor"}, no_arguments + usage_text, "", std::nullopt},
      {{}, no_arguments + usage_text, "", std::nullopt},
      {{"kelvor", "a"}, "", "", run_settings{}},
      {{"kelvor", "-h", "a"}, usage_text, "", std::nullopt},
      {{"kelvor", "-h"}, usage_text, "", std::nullopt},
      {{"kelvor", "-x"},
       no_arguments + usage_text,
       title + report_body("no", "no", "text", "no", "no"),
       std::nullopt},
      {{"kelvor", "-z"}, rejected("-z") + no_arguments + usage_text, "", std::nullopt},
      {{"kelvor", "-z", "-y", "a"}, rejected("-z") + rejected("-y"), "", std::nullopt},
      {{"kelvor", "-r", "f"}, unknown_command("F") + usage_text, "", std::nullopt},
      {{"kelvor", "-r", "-l", "a"}, rejected("-r"), "", std::nullopt},
      {{"kelvor", "a", "-r"}, rejected("-r"), "", std::nullopt},
      {{"kelvor", "-r", ""},
       rejected("-r") + unknown_command("") + usage_text, "", std::nullopt},
      // A hook command without files still has no arguments.
      {{"kelvor", "-r", "fetch"}, no_arguments + usage_text, "", std::nullopt},
      // The report follows a usage text too, and shows a rejected length as read.
      {{"kelvor", "-x", "-l0", "a"},
       rejected("-l0"),
       title + report_body("0", "no", "text", "no", "no"),
       std::nullopt},
      {{"kelvor", "-x", "-h", "a"},
       usage_text,
       title + report_body("no", "no", "text", "no", "no"),
       std::nullopt},
      {{"kelvor", "-x", "a"},
       "",
       title + report_body("no", "no", "text", "no", "no"),
       with([](run_settings& s) { s.verbosity = verbosity_level::extra; })},
      {{"kelvor", "-x", "-l30", "a"},
       "",
       title + report_body("30", "no", "text", "no", "no"),
       with([](run_settings& s) {
         s.verbosity = verbosity_level::extra;
         s.break_at_length = true;
         // The report's length line shows the number only while break_at_length is on; otherwise
         // it says "no", as in the row with -x alone.
         s.max_length = 30;
       })},
      {{"kelvor", "-x", "-c", "-b", "-p", "-k", "a"},
       "",
       title + report_body("no", "yes", "binary", "yes", "yes"),
       with([](run_settings& s) {
         s.verbosity = verbosity_level::extra;
         s.break_at_fields = true;
         s.binary_output = true;
         s.preserve_stamps = true;
         s.keep_originals = true;
       })},
      // The report shows the record after the hook presets.
      {{"kelvor", "-x", "-r", "fetch", "a"},
       "",
       title + report_body("60", "yes", "text", "no", "no"),
       with([](run_settings& s) {
         s.verbosity = verbosity_level::extra;
         s.hook_command = zul_command::fetch;
         s.break_at_length = true;
         s.break_at_fields = true;
         // The report has no line for the keyword mode, so only the returned record can show that
         // the preset set it.
         s.keyword_mode = keyword_conversion::to_ampersand;
       })},
      {{"kelvor", "-r", "create", "-l30", "-s", "-u1", "-b", "a"},
       "",
       "",
       with([](run_settings& s) {
         s.hook_command = zul_command::create;
         // max_length is deliberately absent below: the preset replaces the typed 30 with 60,
         // which is the default. It overrides -u1 in the same way, whereas binary_output is not
         // among the preset fields and keeps the typed -b.
         s.break_at_length = true;
         s.break_at_fields = true;
         s.break_keywords = true;
         s.keyword_mode = keyword_conversion::to_percent;
         s.binary_output = true;
       })},
      // The program name is shown as data.
      {{"C:\\bin\\%s%d.exe", "-x", "a"},
       "",
       report_title("C:\\bin\\%s%d.exe") + report_body("no", "no", "text", "no", "no"),
       with([](run_settings& s) { s.verbosity = verbosity_level::extra; })},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& argument : c.arguments) trace += " [" + argument + "]";
    SCOPED_TRACE(trace);
    string_sink out;
    string_sink err;
    console con{out, err};
    // The call that fills both sinks happens inside this check, so it must stay ahead of the two
    // checks that read them.
    EXPECT_EQ(settle_run_settings(c.arguments, con), c.settings);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(out.text(), c.out);
  }
}

// Checks `text` against `shape`, where '9' stands for any digit, '_' for a
// digit or a space, and every other character for itself.
bool has_shape(std::string_view text, std::string_view shape) {
  // Equal lengths are needed before the loop, which uses one index for both texts.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // The shape "_9" accepts " 3" and "13" but not "3 ", because only the first place may be
    // blank.
    const bool fits = shape[i] == '9'   ? digit
                      : shape[i] == '_' ? digit || text[i] == ' '
                                        : text[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

TEST(BuildInfo, StampHasTheReportedShape) {
  EXPECT_EQ(version_text, KELVOR_PROJECT_VERSION);
  const std::string_view date = build_date();
  const std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // The remainder test makes sure that the match begins on a month: "anF" is found at 1 and must
  // fail. The npos test cannot be dropped in its favour, since npos, the largest std::size_t, is
  // itself a multiple of 3 for 32-bit and 64-bit sizes.
  const std::size_t month_at = months.find(date.substr(0, 3));
  EXPECT_TRUE(month_at != std::string_view::npos && month_at % 3 == 0) << date;
  EXPECT_TRUE(has_shape(date.substr(3), " _9 9999")) << date;
  // The shape alone would let a blank followed by 0 through, so day zero is ruled out separately.
  EXPECT_NE(date.substr(4, 2), " 0") << date;
  EXPECT_TRUE(has_shape(build_time(), "99:99:99")) << build_time();
}

}  // namespace
}  // namespace kelvor
