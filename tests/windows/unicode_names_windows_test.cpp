// kelvor.exe with names in any script Windows holds: Cyrillic, CJK,
// combining accents, characters outside the Basic Multilingual Plane; the
// wildcards that match them and their order; the messages about them; paths
// past the old limit of 260 characters; and the cmd commands that put a
// backup back after a killed run. Names here are written in UTF-8, the
// command lines reach the tool in UTF-16, and the messages come back
// through a pipe, in the ANSI code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/raw_command_line.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/utf16_text.h"

namespace kelvor {
namespace {

using testing::run_kelvor;
using testing::run_kelvor_command_line;
using testing::temp_dir;
using testing::utf16_of;
namespace fs = std::filesystem;

const std::string record = "1abc\n";
const std::string converted = "1abc\r\n";

fs::path utf8_path(std::string_view name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

// A name as a message on a pipe shows it: in the ANSI code page, '?' for
// each character it lacks.
std::string shown(std::string_view utf8) {
  if (::GetACP() == CP_UTF8) return std::string(utf8);
  const std::wstring units = utf16_of(utf8);
  const int size = static_cast<int>(units.size());
  const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units.data(), size, out.data(), length,
                        nullptr, nullptr);
  return out;
}

std::string updating(std::string_view name, std::size_t size) {
  return "updating file " + shown(name) + " (" + std::to_string(size) + " bytes)\n";
}

// "\\?\" takes a path of any length; the tests make their long paths so.
std::wstring long_form(const fs::path& path) {
  return L"\\\\?\\" + fs::absolute(path).wstring();
}

void write_named(const fs::path& path, std::string_view contents) {
  const HANDLE file = ::CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << path.string();
  DWORD written = 0;
  ::WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
  ::CloseHandle(file);
  ASSERT_EQ(written, contents.size());
}

std::string read_named(const fs::path& path) {
  const HANDLE file = ::CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string contents;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    contents.append(buffer, got);
  }
  ::CloseHandle(file);
  return contents;
}

DWORD attributes_of(const fs::path& path) { return ::GetFileAttributesW(long_form(path).c_str()); }

bool exists_named(const fs::path& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

void make_read_only(const fs::path& path) {
  ASSERT_TRUE(::SetFileAttributesW(long_form(path).c_str(), FILE_ATTRIBUTE_READONLY));
}

bool read_only(const fs::path& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The base names (backup name: base + ".&&&") in every script the tests cover.
struct named_case {
  const char* what;
  std::string base;
};

const named_case names[] = {
    {"Cyrillic", "заказ"},
    {"CJK", "注文"},
    {"combining accent", "cafe\u0301"},
    {"precomposed accent, in the ANSI code page", "café"},
    {"outside the BMP (surrogate pairs)", "\U0001D4B3\U0001F600"},
    {"two scripts and a space", "Заказ 注文"},
};

TEST(UnicodeNames, EachNameIsUpdatedAndItsBackupGoes) {
  for (const auto& c : names) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string name = c.base + ".vyk";
    write_named(dir.path() / utf8_path(name), record);
    const auto result = run_kelvor({name}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, updating(name, record.size()));
    EXPECT_EQ(read_named(dir.path() / utf8_path(name)), converted);
    EXPECT_FALSE(exists_named(dir.path() / utf8_path(c.base + ".&&&")));

    // -k keeps the backup under the name made of the same characters.
    const auto kept = run_kelvor({"-k", "-q", name}, dir.path());
    EXPECT_EQ(kept.exit_status, 0) << kept.err;
    EXPECT_EQ(read_named(dir.path() / utf8_path(c.base + ".&&&")), converted);
  }
}

TEST(UnicodeNames, MissingAndReadOnlyFilesAreNamedInTheMessages) {
  for (const auto& c : names) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string name = c.base + ".vyk";
    const auto missing = run_kelvor({name}, dir.path());
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err, "Cannot find file " + shown(name) + ": No such file or directory\n");

    const fs::path path = dir.path() / utf8_path(name);
    write_named(path, record);
    make_read_only(path);
    const auto locked = run_kelvor({name}, dir.path());
    EXPECT_EQ(locked.exit_status, 13);
    EXPECT_EQ(locked.err, "Cannot update file " + shown(name) + ": Permission denied\n");
    EXPECT_EQ(locked.out, "");
    EXPECT_EQ(read_named(path), record);
  }
}

// Taken through the ANSI code page, "заказ.vyk" would be "?????.vyk", a
// pattern that matches every other name of five characters, and "ā.vyk"
// would be "a.vyk", its nearest spelling there: a name the user never gave.
TEST(UnicodeNames, ANameOutsideTheCodePageNamesNoOtherFile) {
  temp_dir dir;
  write_named(dir.path() / "abcde.vyk", record);
  write_named(dir.path() / "a.vyk", record);
  for (const std::string name : {"заказ.vyk", "ā.vyk"}) {
    for (const auto& run : {run_kelvor({name}, dir.path()),
                            run_kelvor_command_line(name, dir.path())}) {
      EXPECT_EQ(run.exit_status, 2) << name;
      EXPECT_EQ(run.out, "") << name;
      EXPECT_EQ(run.err, "Cannot find file " + shown(name) + ": No such file or directory\n");
    }
  }
  EXPECT_EQ(read_named(dir.path() / "abcde.vyk"), record);
  EXPECT_EQ(read_named(dir.path() / "a.vyk"), record);
}

TEST(UnicodeNames, NamesInTheAnsiCodePageAreShownInItsBytes) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the bytes below are those of code page 1252";
  temp_dir dir;
  write_named(dir.path() / utf8_path("café.vyk"), record);
  const auto result = run_kelvor({"café.vyk", "заказ.vyk"}, dir.path());
  EXPECT_EQ(result.out, "updating file caf\xE9.vyk (5 bytes)\n");
  EXPECT_EQ(result.err, "Cannot find file ?????.vyk: No such file or directory\n");
}

class Wildcards : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"zz.vyk", "Дом.vyk", "\U0001F600.vyk", "café.vyk", "a.vyk",
                             "дача.vyk", "注文.vyk", "cafe\u0301.vyk", "Bz.vyk"}) {
      write_named(dir.path() / utf8_path(name), record);
    }
    write_named(dir.path() / utf8_path("заметки.txt"), record);
    fs::create_directory(dir.path() / utf8_path("папка"));
    write_named(dir.path() / utf8_path("папка\\ёлка.vyk"), record);
  }

  temp_dir dir;
};

// The characters of the ANSI code page by their bytes there, 'A'-'Z' as
// 'a'-'z'; the others after them, upper and lower case alike. Code page
// 1252 holds the Latin letters and the accents, not the Cyrillic or CJK
// ones.
TEST_F(Wildcards, MatchEveryScriptInTheDocumentedOrder) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the order below is that of code page 1252";
  const auto result = run_kelvor_command_line("*.vyk", dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::string expected;
  for (const char* name : {"a.vyk", "Bz.vyk", "cafe\u0301.vyk", "café.vyk", "zz.vyk", "дача.vyk",
                           "Дом.vyk", "注文.vyk", "\U0001F600.vyk"}) {
    expected += updating(name, record.size());
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(read_named(dir.path() / utf8_path("\U0001F600.vyk")), converted);
  EXPECT_EQ(read_named(dir.path() / utf8_path("заметки.txt")), record);
}

// The file system matches Cyrillic letters in either case, as it does
// 'A'-'Z'.
TEST_F(Wildcards, PatternsHoldingOtherScriptsKeepTheirDirectoryPart) {
  const auto result = run_kelvor_command_line("папка\\*.vyk д*.vyk \"注*.vyk\"", dir.path());
  EXPECT_EQ(result.exit_status, 2) << "the quoted pattern names no file";
  EXPECT_EQ(result.out,
            updating("папка\\ёлка.vyk", 5) + updating("дача.vyk", 5) + updating("Дом.vyk", 5));
  EXPECT_EQ(result.err, "Cannot find file " + shown("注*.vyk") + ": No such file or directory\n");
  EXPECT_EQ(read_named(dir.path() / utf8_path("注文.vyk")), record);
}

TEST(LongPaths, NamesPastTheOldLimitAreUpdated) {
  temp_dir dir;
  // Relative and absolute names past 260 characters.
  const std::string deep = std::string(120, 'd') + "\\" + "длинный" + std::string(120, 'e');
  ASSERT_TRUE(::CreateDirectoryW(long_form(dir.path() / utf8_path(std::string(120, 'd'))).c_str(),
                                 nullptr));
  ASSERT_TRUE(::CreateDirectoryW(long_form(dir.path() / utf8_path(deep)).c_str(), nullptr));
  const std::string name = deep + "\\" + std::string(40, 'n') + "注文.vyk";
  const fs::path path = dir.path() / utf8_path(name);
  ASSERT_GT(name.size() + dir.path().string().size(), 300u);
  write_named(path, record);

  const auto relative = run_kelvor({"-k", name}, dir.path());
  EXPECT_EQ(relative.exit_status, 0) << relative.err;
  EXPECT_EQ(read_named(path), converted);
  const fs::path backup = dir.path() / utf8_path(deep + "\\" + std::string(40, 'n') + "注文.&&&");
  EXPECT_EQ(read_named(backup), record);

  write_named(path, record);
  const std::string absolute = dir.path().string() + "\\" + name;
  const auto whole = run_kelvor({absolute}, dir.path());
  EXPECT_EQ(whole.exit_status, 0) << whole.err;
  EXPECT_EQ(whole.out, updating(absolute, record.size()));
  EXPECT_EQ(read_named(path), converted);

  const auto missing = run_kelvor({name + "x"}, dir.path());
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.err, "Cannot find file " + shown(name + "x") + ": No such file or directory\n");
}

// A process cannot start in a directory past the old limit, but its
// current directory and a short name may make a full path past it.
TEST(LongPaths, AShortNameWithALongFullPathIsUpdated) {
  temp_dir dir;
  const std::string directory(250 - dir.path().string().size(), 'w');
  ASSERT_TRUE(::CreateDirectoryW(long_form(dir.path() / directory).c_str(), nullptr));
  const std::string name = std::string(60, 'n') + "Ä注文.vyk";
  const fs::path path = dir.path() / directory / utf8_path(name);
  write_named(path, record);
  const auto result = run_kelvor({"-k", name}, dir.path() / directory);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, updating(name, record.size()));
  EXPECT_EQ(read_named(path), converted);
  EXPECT_EQ(read_named(dir.path() / directory / utf8_path(std::string(60, 'n') + "Ä注文.&&&")),
            record);
}

TEST(LongPaths, WildcardsMatchPastTheOldLimit) {
  temp_dir dir;
  const std::string deep = std::string(150, 'd') + "\\" + std::string(150, 'e');
  ASSERT_TRUE(::CreateDirectoryW(long_form(dir.path() / std::string(150, 'd')).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(long_form(dir.path() / utf8_path(deep)).c_str(), nullptr));
  write_named(dir.path() / utf8_path(deep + "\\b.vyk"), record);
  write_named(dir.path() / utf8_path(deep + "\\Ä.vyk"), record);
  const auto result = run_kelvor_command_line(deep + "\\*.vyk", dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_named(dir.path() / utf8_path(deep + "\\b.vyk")), converted);
  EXPECT_EQ(read_named(dir.path() / utf8_path(deep + "\\Ä.vyk")), converted);
}

// `count` times the Cyrillic letter de: one UTF-16 unit, two UTF-8 bytes.
std::string cyrillic(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "д";
  return text;
}

// An entry holds at most 255 UTF-16 units; ".&&&" makes a name without an
// extension 4 longer, and one with a short extension 1 or 2. A backup name
// past that is too long, as on Linux, before anything moves. (Wine keeps
// names in UTF-8 on Linux, which allows 255 bytes only: a name of more
// bytes than that cannot be made here.)
TEST(LongNames, ABackupNameNoDirectoryCanHoldIsTooLong) {
  struct long_case {
    std::string name;
    std::string backup;
  };
  const long_case cases[] = {
      {std::string(253, 'n'), std::string(253, 'n') + ".&&&"},
      {std::string(252, 'n') + ".a", std::string(252, 'n') + ".&&&"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_named(dir.path() / utf8_path(c.name), record);
    const auto result = run_kelvor({c.name}, dir.path());
    EXPECT_EQ(result.exit_status, ENAMETOOLONG) << c.name.size();
    EXPECT_EQ(result.err, "Error deleting old file " + shown(c.backup) + ": File name too long\n")
        << c.name.size();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_named(dir.path() / utf8_path(c.name)), record);
  }

  temp_dir dir;
  const std::string missing = std::string(256, 'n') + ".vyk";
  const auto result = run_kelvor({missing}, dir.path());
  EXPECT_EQ(result.exit_status, ENAMETOOLONG);
  EXPECT_EQ(result.err, "Cannot find file " + missing + ": File name too long\n");
}

// The longest entry, with a backup as long.
TEST(LongNames, ABackupNameThatFitsIsMade) {
  for (const std::string& stem : {std::string(251, 'n'), cyrillic(125) + "n"}) {
    temp_dir dir;
    write_named(dir.path() / utf8_path(stem + ".vyk"), record);
    const auto result = run_kelvor({"-q", "-k", stem + ".vyk"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_named(dir.path() / utf8_path(stem + ".vyk")), converted);
    EXPECT_EQ(read_named(dir.path() / utf8_path(stem + ".&&&")), record);
  }
}

TEST(UnicodeLongOptions, CheckDiffAndStdinTakeSuchNames) {
  temp_dir dir;
  const std::string name = "заказ 注文\U0001F600.vyk";
  const std::string text = "* Vyk:2.0\n1abc{.def\n";
  write_named(dir.path() / utf8_path(name), text);

  // The listing is data: its names are UTF-8, whatever the code page.
  const auto listed = run_kelvor({"--check", name}, dir.path());
  EXPECT_EQ(listed.exit_status, 1) << listed.err;
  EXPECT_EQ(listed.out, name + "\n");
  EXPECT_EQ(listed.err, "1 file would change, 0 unchanged, 0 failed\n");

  const auto diff = run_kelvor({"--diff", name}, dir.path());
  EXPECT_EQ(diff.exit_status, 1) << diff.err;
  EXPECT_TRUE(diff.out.starts_with("--- \"" + name + "\"\n+++ \"" + name + "\"\n@@ ")) << diff.out;
  EXPECT_EQ(read_named(dir.path() / utf8_path(name)), text);

  testing::process_options input;
  input.input = text;
  const auto filtered = run_kelvor({"--stdin"}, dir.path(), input);
  ASSERT_EQ(filtered.exit_status, 0) << filtered.err;
  ASSERT_EQ(run_kelvor({"-q", name}, dir.path()).exit_status, 0);
  EXPECT_EQ(read_named(dir.path() / utf8_path(name)), filtered.out);

  const auto after = run_kelvor({"--check", name}, dir.path());
  EXPECT_EQ(after.exit_status, 0) << after.err;
  EXPECT_EQ(after.out, "");
}

// Runs `command` (UTF-8) under cmd /c in `directory`, the standard streams
// thrown away: the exit code.
DWORD run_cmd(const std::string& command, const fs::path& directory) {
  std::wstring line = L"cmd.exe /c " + utf16_of(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring where = directory.wstring();
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        where.c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start cmd: " << ::GetLastError();
    return 255;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 255;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return code;
}

// What a killed run leaves, and the commands the manual gives for cmd.
TEST(Recovery, TheCmdCommandsPutTheBackupBack) {
  for (const std::string base : {"orders", "Заказ & co", "注文 100%"}) {
    SCOPED_TRACE(base);
    temp_dir dir;
    const fs::path file = dir.path() / utf8_path(base + ".vyk");
    const fs::path backup = dir.path() / utf8_path(base + ".&&&");
    write_named(backup, record);
    write_named(file, "1ab");
    make_read_only(file);

    const std::string commands = "attrib -r \"" + base + ".vyk\" && move /y \"" + base +
                                 ".&&&\" \"" + base + ".vyk\"";
    EXPECT_EQ(run_cmd(commands, dir.path()), 0u) << commands;
    EXPECT_EQ(read_named(file), record);
    EXPECT_FALSE(read_only(file));
    EXPECT_FALSE(exists_named(backup));

    // The file so restored is updated as any other.
    const auto result = run_kelvor({"-q", base + ".vyk"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_named(file), converted);
  }
}

TEST(Recovery, RecoverPutsBackABackupOfAnyName) {
  temp_dir dir;
  const std::string base = "Заказ & 注文";
  write_named(dir.path() / utf8_path(base + ".&&&"), record);
  write_named(dir.path() / utf8_path(base + ".vyk"), "1ab");
  make_read_only(dir.path() / utf8_path(base + ".vyk"));
  const auto result = run_kelvor({"--recover"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err,
            "Renamed file " + shown(base + ".&&&") + " back to " + shown(base + ".vyk") + "\n");
  EXPECT_EQ(read_named(dir.path() / utf8_path(base + ".vyk")), record);
  EXPECT_FALSE(exists_named(dir.path() / utf8_path(base + ".&&&")));
}

}  // namespace
}  // namespace kelvor
