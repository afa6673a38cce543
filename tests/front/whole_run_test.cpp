#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "front/build_info.h"
#include "front/expected_text.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::kelvor_executable;
using testing::no_arguments;
using testing::read_file;
using testing::rejected;
using testing::report_body;
using testing::run_kelvor;
using testing::temp_dir;
using testing::unknown_command;
using testing::usage_text;

// A file the runs below must leave exactly as it was: long enough that any
// conversion would re-break it, with a keyword that -u would change.
const std::string sample =
    "* Vyk:2.0\n"
    "1%I% 0123456789012345678901234567890123456789012345678901234567890123456789\n"
    "2more\n"
    "* plain\n";

// The arguments of a run as a trace shows them, each in brackets.
std::string shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += " [" + argument + "]";
  return text;
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string report_title() {
  return "KELVOR (" + kelvor_executable().string() + ") version " KELVOR_PROJECT_VERSION
         ", compiled " +
         std::string(build_date()) + " " + std::string(build_time()) + "\n";
}

struct stopped_run {
  std::vector<std::string> arguments;
  std::string err;
  std::string out = "";
};

// Runs that end with the usage text: exit status 0, and nothing on disk moves.
TEST(WholeRun, UsageTextEndsTheRunAndTouchesNoFile) {
  const std::string default_report = report_title() + report_body("no", "no", "text", "no", "no");
  const std::string long_command = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const stopped_run runs[] = {
      {{}, no_arguments + usage_text},
      {{"-h", "a.vyk"}, usage_text},
      {{"-help", "a.vyk"}, usage_text},
      {{"-H", "a.vyk"}, usage_text},
      {{"-x"}, no_arguments + usage_text, default_report},
      {{"-z"}, rejected("-z") + no_arguments + usage_text},
      {{"-z", "-y", "a.vyk"}, rejected("-z") + rejected("-y")},
      {{"-bx", "a.vyk"}, rejected("-bx")},
      {{"-l0", "a.vyk"}, rejected("-l0")},
      {{"-u2", "a.vyk"}, rejected("-u2")},
      {{"-r", "a.vyk"}, unknown_command("A.VYK") + usage_text},
      {{"-r", "f"}, unknown_command("F") + usage_text},
      {{"-r", "-l", "a.vyk"}, rejected("-r")},
      {{"a.vyk", "-r"}, rejected("-r")},
      {{"-r", "", "a.vyk"}, rejected("-r") + unknown_command("") + usage_text},
      {{"-r", long_command, "a.vyk"},
       unknown_command("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456") + usage_text},
      {{"-x", "-h", "a.vyk"}, usage_text, default_report},
      {{"-x", "-r", "create", "-l30", "-z", "a.vyk"},
       rejected("-z"),
       report_title() + report_body("60", "yes", "text", "no", "no")},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(shown(run.arguments));
    temp_dir dir;
    dir.write("a.vyk", sample);
    const auto before = entries(dir.path());

    const auto result = run_kelvor(run.arguments, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, run.err);
    EXPECT_EQ(result.out, run.out);
    EXPECT_EQ(dir.read("a.vyk"), sample);
    EXPECT_EQ(entries(dir.path()), before);
  }
}

struct going_run {
  std::vector<std::string> arguments;
  std::string report;  // what the standard output starts with
};

// Runs that go on to the file loop: the report comes first and no usage text
// is written. What the update itself says belongs to the file loop.
TEST(WholeRun, ReportPrecedesTheFileUpdate) {
  const going_run runs[] = {
      {{"-x", "a.vyk"}, report_body("no", "no", "text", "no", "no")},
      {{"-x", "-l30", "a.vyk"}, report_body("30", "no", "text", "no", "no")},
      {{"-x", "-r", "fetch", "a.vyk"}, report_body("60", "yes", "text", "no", "no")},
      {{"-X", "-r", "create", "-l30", "-s", "-u1", "-b", "a.vyk"},
       report_body("60", "yes", "binary", "no", "no")},
      {{"-x", "-", "-keep", "a.vyk"}, report_body("no", "no", "text", "no", "yes")},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(shown(run.arguments));
    temp_dir dir;
    dir.write("a.vyk", sample);
    const auto result = run_kelvor(run.arguments, dir.path());
    const std::string expected = report_title() + run.report;
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
    EXPECT_EQ(result.err.find("Usage:"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Unknown"), std::string::npos) << result.err;
  }
}

TEST(WholeRun, ExecutableCarriesTheSccsIdentification) {
  const std::string bytes = read_file(kelvor_executable());
  // The terminating NUL too: the version is all that follows the tab.
  const std::string identification = std::string("@(#)@ entry.cpp\t") + KELVOR_PROJECT_VERSION + '\0';
  EXPECT_NE(bytes.find(identification), std::string::npos);
}

}  // namespace
}  // namespace kelvor
