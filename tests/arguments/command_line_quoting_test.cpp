// The test runner on Windows writes argument lists as quoted command lines;
// the tool's splitting must give every argument back exactly, or the
// whole-run tests there would test something else than they say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/argument_list.h"
#include "support/command_line_quoting.h"

namespace kelvor {
namespace {

TEST(CommandLineQuoting, SplittingGivesBackEveryArgumentUnexpanded) {
  const std::vector<std::string> arguments = {
      "plain",     "",          "two words", "tab\there",  "*.vyk",        "a\\b",
      "trail\\",   "trail\\\\", "\"",        "a\"b",       "\\\"",         "\\\\\"x",
      "\"\"",      "c:\\d\\",   "-l40",      "\xe9\xff",   "q\"\" x\\\\\"\"",
  };
  const std::string line = testing::quoted_command_line("C:\\tools\\kelvor.exe", arguments);
  const auto split = split_command_line_text(line, "", no_lead_bytes);
  EXPECT_EQ(split.program_name, "C:\\tools\\kelvor.exe");
  ASSERT_EQ(split.arguments.size(), arguments.size()) << line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(split.arguments[i].text, arguments[i]) << line;
    EXPECT_TRUE(split.arguments[i].began_with_quote) << "never expanded: " << arguments[i];
  }
}

}  // namespace
}  // namespace kelvor
