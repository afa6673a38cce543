// The working directory on the real POSIX code, with getcwd failing
// beneath it: its error is told, and a name too long for the buffer only
// makes the buffer grow.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/working_directory.h"
#include "support/system_call_faults.h"

namespace kelvor {
namespace {

using testing::system_call;

TEST(PosixWorkingDirectory, TellsTheErrorOfGetcwd) {
  for (const int error_number : {EACCES, ENOENT, ENOMEM}) {
    testing::system_call_faults faults;
    faults.fail({system_call::getcwd}, error_number);
    std::string out = "before";
    EXPECT_EQ(working_directory(out), error_number);
    EXPECT_EQ(out, "before");
  }
}

TEST(PosixWorkingDirectory, GrowsItsBufferForALongName) {
  testing::system_call_faults faults;
  faults.fail({system_call::getcwd}, ERANGE, 1);
  faults.fail({system_call::getcwd}, ERANGE, 2);
  std::string out;
  ASSERT_EQ(working_directory(out), 0);
  EXPECT_EQ(out, std::filesystem::current_path().string());
  EXPECT_EQ(faults.count({system_call::getcwd}), 3);
}

}  // namespace
}  // namespace kelvor
