// Whole runs of kelvor.exe: the command line as Windows hands it over
// (split and expanded by the tool itself), and the update on a file system
// whose rename refuses an existing name and whose read-only attribute binds.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/held_file.h"
#include "support/raw_command_line.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/utf16_text.h"

namespace kelvor {
namespace {

using testing::run_kelvor;
using testing::run_kelvor_command_line;
using testing::temp_dir;
namespace fs = std::filesystem;

// Five bytes ending in a bare LF. An update rewrites it as the six bytes "1abc\r\n", so a file
// that still equals record was not updated.
const std::string record = "1abc\n";

// The size is the one the file had before the update: 5 for a fresh record, 6 for one that an
// earlier update has already converted.
std::string updating(const std::string& name, std::size_t size) {
  return "updating file " + name + " (" + std::to_string(size) + " bytes)\n";
}

// ASSERT_TRUE returns from this helper only, which is why it must be void. After a failure the
// calling test is marked failed but runs on.
void make_read_only(const fs::path& path) {
  ASSERT_TRUE(::SetFileAttributesA(path.string().c_str(), FILE_ATTRIBUTE_READONLY));
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("b.vyk", record);
    // Twice the record, so the reported 10 bytes tell this file from b.vyk with its 5.
    dir.write("A.vyk", record + record);
    dir.write("notes.txt", record);
    dir.write("sub/x.vyk", record);
    fs::create_directory(dir / "d.vyk");  // a directory matches too, and is passed over
  }

  temp_dir dir;
};

TEST_F(CommandLine, WildcardExpandsToTheSortedMatches) {
  const auto result = run_kelvor_command_line("*.vyk", dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // The whole output is compared, so a line for notes.txt, for the directory d.vyk or for
  // sub/x.vyk would fail the test as well as a wrong order would.
  EXPECT_EQ(result.out, updating("A.vyk", 10) + updating("b.vyk", 5));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.read("b.vyk"), "1abc\r\n") << "converted, in text mode";
  EXPECT_EQ(dir.read("notes.txt"), record);
}

TEST_F(CommandLine, QuotedWildcardStaysOneName) {
  const auto result = run_kelvor_command_line("\"*.vyk\"", dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Cannot find file *.vyk: No such file or directory\n");
  EXPECT_EQ(dir.read("b.vyk"), record);
}

TEST_F(CommandLine, WildcardInADirectoryKeepsTheDirectoryPart) {
  // Both patterns name the same file. The first update turns its 5 bytes into 6, which the second
  // reports. The directory part is printed as typed, SUB/, but the name as it is stored, x.vyk,
  // though the pattern was in upper case.
  const auto result = run_kelvor_command_line("sub\\*.vyk SUB/?.VYK", dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, updating("sub\\x.vyk", 5) + updating("SUB/x.vyk", 6));
}

TEST_F(CommandLine, PatternWithoutMatchReachesTheUpdateAsAName) {
  const auto result = run_kelvor_command_line("none*.vyk b.vyk", dir.path());
  // With nothing updated the same message ends in status 2, as the quoted wildcard shows. Here the
  // run goes on to b.vyk after the failure, and the status becomes 1.
  EXPECT_EQ(result.exit_status, 1) << "a failure, then a file updated";
  EXPECT_EQ(result.err, "Cannot find file none*.vyk: No such file or directory\n");
  EXPECT_EQ(result.out, updating("b.vyk", 5));
}

TEST_F(CommandLine, OptionsAndQuotedNamesAreSplitByTheQuoteRules) {
  dir.write("two words.vyk", record);
  // The tab separates arguments as a blank does, the quotes keep the blank inside the first name,
  // and the empty pair inside b"".vyk vanishes, which leaves b.vyk.
  const auto result = run_kelvor_command_line("-q \"two words.vyk\"\t-l40 b\"\".vyk", dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(dir.read("two words.vyk"), "1abc\r\n");
  EXPECT_EQ(dir.read("b.vyk"), "1abc\r\n");
}

class Update : public ::testing::Test {
 protected:
  temp_dir dir;
};

TEST_F(Update, ReadOnlyFileIsRefusedWithErrorThirteen) {
  const auto path = dir.write("locked.vyk", record);
  make_read_only(path);
  const auto result = run_kelvor({"locked.vyk"}, dir.path());
  EXPECT_EQ(result.exit_status, 13);
  EXPECT_EQ(result.err, "Cannot update file locked.vyk: Permission denied\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(dir.read("locked.vyk"), record);
  // The refusal comes without a backup left behind: the old file still stands under its own name.
  EXPECT_FALSE(dir.exists("locked.&&&"));
}

TEST_F(Update, StaleBackupIsDeletedBeforeTheRenameThatWouldFailOverIt) {
  dir.write("a.vyk", record);
  // These bytes differ from the record, so the check of the backup below can tell the old file
  // from a leftover.
  dir.write("a.&&&", "stale\n");
  const auto result = run_kelvor({"-k", "a.vyk"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, updating("a.vyk", 5));
  EXPECT_EQ(dir.read("a.vyk"), "1abc\r\n");
  EXPECT_EQ(dir.read("a.&&&"), record) << "the kept backup holds the old file";

  // A second run meets the kept backup and replaces it again.
  const auto again = run_kelvor({"-k", "a.vyk"}, dir.path());
  EXPECT_EQ(again.exit_status, 0) << again.err;
  // The second run's input was already converted, so its backup holds the CRLF form. The bare
  // record here would mean the first backup had survived.
  EXPECT_EQ(dir.read("a.&&&"), "1abc\r\n");
}

// The original that -k keeps for a.vyk is also a.txt's backup name.
TEST_F(Update, ABackupKeptEarlierInTheRunIsNotDeletedForASibling) {
  dir.write("a.vyk", record);
  dir.write("a.txt", record);
  // Updating a.vyk leaves its original in a.&&&, the name a.txt needs next. Deleting it would lose
  // what -k promised to keep, so the run stops with 17 before a.txt is touched.
  const auto result = run_kelvor({"-k", "a.vyk", "a.txt"}, dir.path());
  EXPECT_EQ(result.exit_status, 17);
  EXPECT_EQ(result.err, "Error deleting old file a.&&&: File exists\n");
  EXPECT_EQ(dir.read("a.&&&"), record);
  EXPECT_EQ(dir.read("a.txt"), record);
}

TEST_F(Update, ReadOnlyStaleBackupStopsTheUpdate) {
  dir.write("a.vyk", record);
  // The attribute is set on the backup alone, so a.vyk itself could be updated. The failed delete
  // must stop the run before the rename, leaving both files as they were.
  make_read_only(dir.write("a.&&&", "stale\n"));
  const auto result = run_kelvor({"a.vyk"}, dir.path());
  EXPECT_EQ(result.exit_status, 13);
  EXPECT_EQ(result.err, "Error deleting old file a.&&&: Permission denied\n");
  EXPECT_EQ(dir.read("a.vyk"), record);
  EXPECT_EQ(dir.read("a.&&&"), "stale\n");
}

TEST_F(Update, BackupOfABackupNameTakesTheOtherExtension) {
  dir.write("a.&&&", record);
  dir.write("a.&&1", "stale\n");
  // a.&&& cannot be its own backup, so a.&&1 is used. Without -k that name is gone after the run,
  // stale contents included.
  const auto result = run_kelvor({"a.&&&"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(dir.read("a.&&&"), "1abc\r\n");
  EXPECT_FALSE(dir.exists("a.&&1"));
}

// Another run's claim, held here as that run would hold it: on the file it
// is updating, or on the backup that is the only whole copy of its sibling.
TEST_F(Update, AFileOrBackupClaimedByAnotherRunIsBusy) {
  for (const char* claimed : {"a.vyk", "a.&&&"}) {
    temp_dir trial;
    trial.write("a.vyk", record);
    trial.write("a.&&&", "a.txt's old bytes\n");
    // Declared after trial and so destroyed before it: the hold on the file ends before the
    // directory object goes.
    std::unique_ptr<held_file> other_run;
    ASSERT_EQ(native_file_system().open_for_update((trial / claimed).string(),
                                                   access_need::read_write, other_run),
              0);
    // The claim is held by the test's process while kelvor.exe runs as another, so the two meet as
    // two separate runs would.
    ASSERT_EQ(other_run->claim(), 0);
    const auto result = run_kelvor({"a.vyk"}, trial.path());
    EXPECT_EQ(result.exit_status, 16) << claimed;
    EXPECT_EQ(result.err, "Cannot update file a.vyk: Device or resource busy\n") << claimed;
    EXPECT_EQ(result.out, "") << claimed;
    EXPECT_EQ(trial.read("a.vyk"), record) << claimed;
    EXPECT_EQ(trial.read("a.&&&"), "a.txt's old bytes\n") << claimed;
  }
}

// What a killed run leaves: the old file under its backup name and the
// new one read-only beside it. Every mode tells the same unfinished update
// as on Linux, where the superuser's run passes the system's access test
// as every run passes it here.
TEST_F(Update, AFileAKilledRunLeftIsReportedAsUnfinishedByEveryMode) {
  const std::string old_bytes = "1old{.bytes\r\n";
  dir.write("a.&&&", old_bytes);
  // Written first and made read-only after, since the attribute would refuse the write.
  make_read_only(dir.write("a.vyk", "1ha"));
  const std::string refusal =
      "Cannot update file a.vyk: an update of it has not finished; "
      "the whole old contents are in a.&&&\n";
  const std::string hint = "Its old contents wait in a.&&&: kelvor --recover a.vyk puts them back\n";
  const auto plain = run_kelvor({"-c", "a.vyk"}, dir.path());
  EXPECT_EQ(plain.exit_status, 13);
  EXPECT_EQ(plain.err, refusal);
  // The same refusal as the plain run gives, but with --recursive on the command line the recovery
  // hint follows it.
  const auto with_long = run_kelvor({"--recursive", "-q", "-c", "a.vyk"}, dir.path());
  EXPECT_EQ(with_long.exit_status, 13);
  EXPECT_EQ(with_long.err, refusal + hint);
  for (const char* mode : {"--check", "--diff"}) {
    const auto checked = run_kelvor({mode, "-c", "a.vyk"}, dir.path());
    EXPECT_EQ(checked.exit_status, 1) << mode;
    EXPECT_EQ(checked.err,
              "Cannot check file a.vyk: an update of it has not finished; the whole old "
              "contents are in a.&&&\n" + hint + "0 files would change, 0 unchanged, 1 failed\n")
        << mode;
    EXPECT_EQ(checked.out, "") << mode;
  }
  // The four runs above only reported. The recovery below depends on the backup being still whole.
  EXPECT_EQ(dir.read("a.&&&"), old_bytes);
  const auto recovered = run_kelvor({"--recover", "a.vyk"}, dir.path());
  EXPECT_EQ(recovered.exit_status, 0) << recovered.err;
  EXPECT_EQ(recovered.err, "Renamed file a.&&& back to a.vyk\n");
  EXPECT_EQ(dir.read("a.vyk"), old_bytes);
  EXPECT_FALSE(dir.exists("a.&&&"));
}

// The same after a real kill: kelvor.exe ended by TerminateProcess while it
// writes the new file of a big one.
TEST_F(Update, ARunKilledWhileItWritesLeavesAFileEveryModeTellsUnfinished) {
  std::string big;
  while (big.size() < 48 * 1024 * 1024) big += "1abc{.def %I% xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n";
  dir.write("a.vyk", big);
  // The path is quoted because CreateProcessW gets no application name and takes the program from
  // the first word of the line, which a blank in the path would cut short.
  std::string command = "\"";
  command += testing::kelvor_executable().string();
  command += "\" -q -c a.vyk";
  // A string of its own, not a constant, because CreateProcessW may write into the command line it
  // is given.
  std::wstring line = testing::utf16_of(command);
  const std::wstring working = dir.path().wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, working.c_str(), &startup, &process));
  const std::string half = (dir / "a.vyk").string();
  bool killed = false;
  // Each round waits up to 1 ms for the process to end, which also paces the polling. A run that
  // ends by itself leaves killed false.
  for (int waited_ms = 0; waited_ms < 30000 && !killed; ++waited_ms) {
    if (::WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;
    const DWORD attributes = ::GetFileAttributesA(half.c_str());
    // Both signs together mark the moment wanted: the old file is under its backup name and the
    // new one is still read-only. INVALID_FILE_ATTRIBUTES has every bit set, so without its own
    // test a missing a.vyk would pass for a read-only one.
    if (dir.exists("a.&&&") && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      // TerminateProcess only starts the ending, so the wait after the loop must finish before the
      // files are looked at.
      killed = ::TerminateProcess(process.hProcess, 9) != 0;
    }
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Skipped only after the wait and the closing of both handles, so no process or handle outlives
  // the test.
  if (!killed) GTEST_SKIP() << "the run ended before it could be killed while writing";

  const auto checked = run_kelvor({"--check", "-c", "a.vyk"}, dir.path());
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_EQ(checked.err,
            "Cannot check file a.vyk: an update of it has not finished; the whole old contents "
            "are in a.&&&\nIts old contents wait in a.&&&: kelvor --recover a.vyk puts them back\n"
            "0 files would change, 0 unchanged, 1 failed\n");
  const auto plain = run_kelvor({"-q", "-c", "a.vyk"}, dir.path());
  EXPECT_EQ(plain.exit_status, 13);
  EXPECT_EQ(plain.err,
            "Cannot update file a.vyk: an update of it has not finished; the whole old contents "
            "are in a.&&&\n");
  // Without a file name, --recover finds the unfinished update in the working directory by itself.
  const auto recovered = run_kelvor({"--recover"}, dir.path());
  EXPECT_EQ(recovered.err, "Renamed file a.&&& back to a.vyk\n");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 48 MiB.
  EXPECT_TRUE(dir.read("a.vyk") == big) << "the old contents are not back whole";
}

TEST_F(Update, PreserveStampsKeepsTheModificationTime) {
  const auto path = dir.write("a.vyk", record);
  // 400 days back, so the time of the rewrite cannot equal it by chance.
  const auto old_time = fs::last_write_time(path) - std::chrono::hours(24 * 400);
  fs::last_write_time(path, old_time);
  const auto result = run_kelvor({"-p", "a.vyk"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // Shows that the file was rewritten; an untouched file would keep its time too.
  EXPECT_EQ(dir.read("a.vyk"), "1abc\r\n");
  EXPECT_EQ(fs::last_write_time(path), old_time);
}

}  // namespace
}  // namespace kelvor
