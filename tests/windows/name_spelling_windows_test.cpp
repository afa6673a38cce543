// Names on a file system that folds case: a file named in another case, or
// by its short 8.3 form, keeps the name it has on disk, and so does its
// backup; names that share a backup name in any case are siblings.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::run_kelvor;
using testing::temp_dir;
namespace fs = std::filesystem;

const std::string record = "1abc\n";


const std::string converted = "1abc\r\n";

// The entries of a directory as it spells them, sorted.
std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void make_read_only(const fs::path& path) {
  ASSERT_TRUE(::SetFileAttributesW(path.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
}

using names = std::vector<std::string>;

TEST(NameSpelling, AFileNamedInAnotherCaseKeepsItsNameAndSoDoesItsBackup) {
  struct spelling_case {
    std::vector<std::string> arguments;
    names after;
    std::string out;
  };
  const spelling_case cases[] = {
      {{"X.VYK"}, {"x.vyk"}, "updating file x.vyk (5 bytes)\n"},
      {{"-k", "X.Vyk"}, {"x.&&&", "x.vyk"}, "updating file x.vyk (5 bytes)\n"},
      // The directory part is as typed; only the entry is renamed.
      {{"-k", "SUB\\X.VYK"}, {"sub"}, "updating file SUB\\x.vyk (5 bytes)\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    const std::string entry = c.arguments.back().starts_with("SUB") ? "sub/x.vyk" : "x.vyk";
    dir.write(entry, record);
    const auto result = run_kelvor(c.arguments, dir.path());
    const std::string label = c.arguments.back();
    EXPECT_EQ(result.exit_status, 0) << label << ": " << result.err;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(result.out, c.out) << label;
    EXPECT_EQ(entries(dir.path()), c.after) << label;
    EXPECT_EQ(dir.read(entry), converted) << label;
  }
  temp_dir dir;
  dir.write("sub/x.vyk", record);
  ASSERT_EQ(run_kelvor({"-k", "SUB\\X.VYK"}, dir.path()).exit_status, 0);
  EXPECT_EQ(entries(dir / "sub"), (names{"x.&&&", "x.vyk"}));
}

TEST(NameSpelling, AFileNamedByItsShortNameKeepsItsLongName) {
  temp_dir dir;
  const auto path = dir.write("a long file name.vyk", record);
  wchar_t short_path[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(path.wstring().c_str(), short_path, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  const std::string short_name = fs::path(short_path).filename().string();
  if (short_name == "a long file name.vyk") GTEST_SKIP() << "no short names here";

  const auto result = run_kelvor({"-k", short_name}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "updating file a long file name.vyk (5 bytes)\n");
  EXPECT_EQ(entries(dir.path()), (names{"a long file name.&&&", "a long file name.vyk"}));
}

// A killed run's backup goes back under the name the half-written file has.
TEST(NameSpelling, RecoveryInAnotherCaseKeepsTheName) {
  temp_dir dir;
  dir.write("x.&&&", record);
  make_read_only(dir.write("x.vyk", "1ab"));
  const auto result = run_kelvor({"--recover", "X.VYK"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "Renamed file x.&&& back to x.vyk\n");
  EXPECT_EQ(entries(dir.path()), (names{"x.vyk"}));
  EXPECT_EQ(dir.read("x.vyk"), record);
}

// X.txt, left half written by a killed run, shares the backup X.&&& with
// x.vyk: the backup is its only whole copy, not a stale one.
TEST(NameSpelling, SiblingsInAnotherCaseKeepTheirBackup) {
  temp_dir dir;
  dir.write("X.&&&", "1X.txt's old bytes\n");
  make_read_only(dir.write("X.txt", "1X.txt's ne"));
  dir.write("x.vyk", record);
  const auto result = run_kelvor({"x.vyk"}, dir.path());
  EXPECT_EQ(result.exit_status, 17);
  EXPECT_EQ(result.err, "Error deleting old file x.&&&: File exists\n");
  EXPECT_EQ(dir.read("X.&&&"), "1X.txt's old bytes\n");
  EXPECT_EQ(dir.read("x.vyk"), record);
}

}  // namespace
}  // namespace kelvor
