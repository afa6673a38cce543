// The cmd forms of the manual's commands, run as written from a batch file
// under cmd: quotes that cmd keeps, a pattern in a folder with a space,
// '%' and '&' in names, and names outside the console's code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/utf16_text.h"

namespace kelvor {
namespace {

using testing::kelvor_executable;
using testing::temp_dir;
using testing::utf16_of;
namespace fs = std::filesystem;

const std::string record = "1abc\n";
const std::string converted = "1abc\r\n";

fs::path utf8_path(std::string_view name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

struct cmd_result {
  DWORD status = 255;
  std::string out;
  std::string err;
};

// Writes `lines` (bytes; each ends in CR LF) as run.bat in `dir`, beside a
// copy of kelvor.exe, and runs it under cmd /c there. The batch file's
// standard output and error stream go to files.
cmd_result run_batch(const temp_dir& dir, const std::string& lines) {
  fs::copy_file(kelvor_executable(), dir / "kelvor.exe", fs::copy_options::overwrite_existing);
  dir.write("run.bat", "@echo off\r\n" + lines);
  std::wstring line = L"cmd.exe /c run.bat >out.txt 2>err.txt";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring where = dir.path().wstring();
  cmd_result result;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        where.c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start cmd: " << ::GetLastError();
    return result;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &result.status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  result.out = dir.read("out.txt");
  result.err = dir.read("err.txt");
  return result;
}

// Single quotes reach the tool; the option in double quotes is whole.
TEST(CmdForms, PatternOptionsInDoubleQuotes) {
  temp_dir dir;
  dir.write("tree/a.vyk", record);
  dir.write("tree/old1.vyk", record);
  dir.write("tree/sub/b.vyk", record);
  dir.write("tree/notes.txt", record);

  const auto quoted = run_batch(
      dir, "cd tree\r\n..\\kelvor --check -l \"--include=*.vyk\" \"--exclude=old*\" .\r\n");
  EXPECT_EQ(quoted.status, 1u) << quoted.err;
  EXPECT_NE(quoted.out.find("a.vyk"), std::string::npos) << quoted.out;
  EXPECT_NE(quoted.out.find("b.vyk"), std::string::npos) << quoted.out;
  EXPECT_EQ(quoted.out.find("old1"), std::string::npos) << quoted.out;
  EXPECT_EQ(quoted.out.find("notes"), std::string::npos) << quoted.out;

  const auto single = run_batch(
      dir, "cd tree\r\n..\\kelvor --check -l --include='*.vyk' --exclude='old*' .\r\n");
  EXPECT_EQ(single.out, "") << "no base name matches '*.vyk', quotes and all";
  EXPECT_EQ(dir.read("tree/a.vyk"), record);
}

TEST(CmdForms, APatternInAFolderWithASpace) {
  temp_dir dir;
  dir.write("My Dir/a.vyk", record);
  dir.write("My Dir/b.vyk", record);

  const auto whole = run_batch(dir, "kelvor -q \"My Dir\\*.vyk\"\r\n");
  EXPECT_EQ(whole.status, 2u);
  EXPECT_EQ(whole.err, "Cannot find file My Dir\\*.vyk: No such file or directory\n");
  EXPECT_EQ(dir.read("My Dir/a.vyk"), record);

  const auto space = run_batch(dir, "kelvor -q My\" \"Dir\\*.vyk\r\n");
  EXPECT_EQ(space.status, 0u) << space.err;
  EXPECT_EQ(dir.read("My Dir/a.vyk"), converted);
  EXPECT_EQ(dir.read("My Dir/b.vyk"), converted);
}

TEST(CmdForms, PercentAndAmpersandInNames) {
  temp_dir dir;
  dir.write("100%.vyk", record);
  dir.write("orders & co.vyk", record);
  const auto result = run_batch(dir, "kelvor -q \"100%%.vyk\" \"orders & co.vyk\"\r\n");
  EXPECT_EQ(result.status, 0u) << result.err;
  EXPECT_EQ(dir.read("100%.vyk"), converted);
  EXPECT_EQ(dir.read("orders & co.vyk"), converted);
}

// The batch file is plain ASCII; the names come from the directory whole.
TEST(CmdForms, NamesOutsideTheCodePageThroughAWildcard) {
  const std::string names[] = {"заказ & co.vyk", "注文 100%.vyk"};
  for (const char* batch : {"kelvor -q *.vyk\r\n", "for %%f in (*.vyk) do kelvor -q \"%%f\"\r\n"}) {
    temp_dir dir;
    for (const auto& name : names) testing::write_file(dir.path() / utf8_path(name), record);
    const auto result = run_batch(dir, batch);
    EXPECT_EQ(result.status, 0u) << batch << result.err;
    for (const auto& name : names) {
      EXPECT_EQ(testing::read_file(dir.path() / utf8_path(name)), converted) << batch;
    }
  }
}

}  // namespace
}  // namespace kelvor
