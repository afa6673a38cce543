// POSIX: the shell has split and expanded the command line, so the tool
// takes every argument as it comes; a '*' in an argument is part of a name.
#include <gtest/gtest.h>

#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::run_kelvor;
using testing::temp_dir;

TEST(PosixArguments, WildcardsAreNeverExpandedByTheTool) {
  temp_dir dir;
  dir.write("a1.vyk", "1abc\n");
  const auto result = run_kelvor({"a*.vyk", "a?.vyk"}, dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Cannot find file a*.vyk: No such file or directory\n"
            "Cannot find file a?.vyk: No such file or directory\n");
  EXPECT_EQ(dir.read("a1.vyk"), "1abc\n");
}

TEST(PosixArguments, ANameHoldingAWildcardIsUpdatedLikeAnyOther) {
  temp_dir dir;
  dir.write("x*.vyk", "1abc\n");
  dir.write("xa.vyk", "1abc\n");
  const auto result = run_kelvor({"x*.vyk"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "updating file x*.vyk (5 bytes)\n");
  EXPECT_EQ(dir.read("x*.vyk"), "1abc\r\n");
  EXPECT_EQ(dir.read("xa.vyk"), "1abc\n");
}

TEST(PosixArguments, QuotesAndBackslashesInArgumentsAreData) {
  temp_dir dir;
  dir.write("say \"hi\"\\.vyk", "1abc\n");
  const auto result = run_kelvor({"-q", "say \"hi\"\\.vyk"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(dir.read("say \"hi\"\\.vyk"), "1abc\r\n");
}

}  // namespace
}  // namespace kelvor
