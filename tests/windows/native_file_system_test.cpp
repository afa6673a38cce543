/*
 * Exercises the Win32 file layer on real files in a temporary directory, comparing its results
 * with C error numbers, where 0 is success, 2 a missing name, 13 a refused access and 17 a name
 * already taken. Some tests call the by-name functions directly; others go through the file system
 * object, which also hands out held files. A held file creates a successor as a stream, and the
 * tests close that stream before they look at the finished file. The code page test at the end
 * needs neither files nor the fixture.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/windows/by_name_windows.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::temp_dir;
namespace fs = std::filesystem;

// A failed ASSERT leaves only this helper, not the test that called it.
void make_read_only(const fs::path& path) {
  ASSERT_TRUE(::SetFileAttributesA(path.string().c_str(), FILE_ATTRIBUTE_READONLY));
}

// INVALID_FILE_ATTRIBUTES has all bits set, so without the first comparison a missing file would
// count as read-only.
bool is_read_only(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesA(path.string().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory; the file
// system is only referred to, not owned.
class NativeFileSystem : public ::testing::Test {
 protected:
  std::string name(const char* entry) const { return (dir / entry).string(); }

  temp_dir dir;
  file_system& files = native_file_system();
};

// After a refusal both files must keep their contents. Once the old name is removed the same
// rename succeeds, which shows that the taken name was the only obstacle.
TEST_F(NativeFileSystem, RenameFailsWhenTheNewNameExists) {
  dir.write("a.vyk", "new");
  dir.write("a.&&&", "stale");
  EXPECT_EQ(windows::rename_file(name("a.vyk"), name("a.&&&")), 17);
  EXPECT_EQ(dir.read("a.vyk"), "new");
  EXPECT_EQ(dir.read("a.&&&"), "stale");

  ASSERT_EQ(windows::remove_file(name("a.&&&")), 0);
  EXPECT_EQ(windows::rename_file(name("a.vyk"), name("a.&&&")), 0);
  EXPECT_FALSE(dir.exists("a.vyk"));
  EXPECT_EQ(dir.read("a.&&&"), "new");
}

// Unlike the rename above, this call overwrites its target, and the source name is gone
// afterwards.
TEST_F(NativeFileSystem, ReplaceTakesThePlaceOfAnExistingName) {
  dir.write("a.&&&", "old");
  dir.write("a.vyk", "partial");
  EXPECT_EQ(windows::replace_file(name("a.&&&"), name("a.vyk")), 0);
  EXPECT_EQ(dir.read("a.vyk"), "old");
  EXPECT_FALSE(dir.exists("a.&&&"));
}

TEST_F(NativeFileSystem, AccessTestKnowsMissingAndReadOnlyFiles) {
  dir.write("writable", "x");
  dir.write("locked", "x");
  make_read_only(dir / "locked");
  for (const auto need : {access_need::write, access_need::read_write}) {
    EXPECT_EQ(windows::access_test(name("writable"), need), 0);
    EXPECT_EQ(windows::access_test(name("locked"), need), 13);
    EXPECT_EQ(windows::access_test(name("missing"), need), 2);
    // Windows has separate errors for a missing file and a missing directory on the way to it;
    // both must come out as 2.
    EXPECT_EQ(windows::access_test(name("no-dir\\missing"), need), 2);
  }
}

TEST_F(NativeFileSystem, ReadOnlyFileCanNeitherBeDeletedNorOpenedForWriting) {
  dir.write("locked", "keep");
  make_read_only(dir / "locked");
  EXPECT_EQ(windows::remove_file(name("locked")), 13);
  // Opening for writing normally empties a file, so the contents are read back below to show that
  // the refused open did not truncate it.
  const auto opened = files.open_stream(name("locked"), stream_mode::write_text, {});
  EXPECT_FALSE(opened.stream);
  EXPECT_EQ(opened.error, 13);
  EXPECT_EQ(dir.read("locked"), "keep");
}

TEST_F(NativeFileSystem, StatusGivesSizeKindAndTheWritePermission) {
  dir.write("data.vyk", "12345");
  fs::create_directory(dir / "sub");
  file_status status;
  ASSERT_EQ(files.status(name("data.vyk"), status), 0);
  EXPECT_EQ(status.size, 5u);
  EXPECT_TRUE(status.regular);
  // The modes are octal: 0200 is the owner's write bit, 0222 the write bits of owner, group and
  // others. The read-only attribute must clear all three.
  EXPECT_EQ(status.mode & 0200, 0200u);

  make_read_only(dir / "data.vyk");
  ASSERT_EQ(files.status(name("data.vyk"), status), 0);
  EXPECT_EQ(status.mode & 0222, 0u);

  ASSERT_EQ(files.status(name("sub"), status), 0);
  EXPECT_FALSE(status.regular);
}

TEST_F(NativeFileSystem, StatusOfAMissingNameOrAPatternIsErrorTwo) {
  file_status status;
  EXPECT_EQ(files.status(name("missing.vyk"), status), 2);
  // Windows allows neither '*' nor '?' in a file name, yet the answer is the same 2 as for a
  // missing name, not an error of its own.
  EXPECT_EQ(files.status(name("*.vyk"), status), 2);
  EXPECT_EQ(files.status(name("a?.vyk"), status), 2);
  EXPECT_EQ(files.status("", status), 2);
}

// The times with -p, set on the new file once its contents are complete.
TEST_F(NativeFileSystem, SuccessorKeepsTheTimesAskedFor) {
  dir.write("a.vyk", "x");
  std::unique_ptr<held_file> held;
  ASSERT_EQ(files.open_for_update(name("a.vyk"), access_need::read_write, held), 0);
  file_status replaced;
  ASSERT_EQ(held->status(replaced), 0);
  // The two times differ, so swapping them would show, and the access time has a non-zero second
  // part, so dropping that part would show too.
  replaced.access_time = {1'200'000'000, 500'000'000};
  replaced.modification_time = {1'000'000'000, 0};
  auto created = held->create_successor(name("a.new"), stream_mode::write_text, {replaced, true});
  ASSERT_TRUE(created.stream) << created.error;
  EXPECT_EQ(created.stream->close(), 0);
  file_status status;
  ASSERT_EQ(files.status(name("a.new"), status), 0);
  EXPECT_EQ(status.modification_time, replaced.modification_time);
  EXPECT_EQ(status.access_time, replaced.access_time);
}

TEST_F(NativeFileSystem, SuccessorIsCreatedOnlyWhereNothingIs) {
  dir.write("a.vyk", "old");
  dir.write("taken", "old");
  std::unique_ptr<held_file> held;
  ASSERT_EQ(files.open_for_update(name("a.vyk"), access_need::read_write, held), 0);
  file_status replaced;
  // The status is filled in by hand here; the write bits in 0666 are what the check for a writable
  // file at the end relies on.
  replaced.mode = 0666;
  replaced.regular = true;
  auto refused = held->create_successor(name("taken"), stream_mode::write_text, {replaced});
  EXPECT_FALSE(refused.stream);
  EXPECT_EQ(refused.error, 17);
  EXPECT_EQ(dir.read("taken"), "old");

  auto created = held->create_successor(name("free"), stream_mode::write_text, {replaced});
  ASSERT_TRUE(created.stream) << created.error;
  // In text mode the one '\n' is stored as CR LF, which is why the file is expected to hold two
  // bytes.
  EXPECT_EQ(created.stream->put('\n'), '\n');
  EXPECT_EQ(created.stream->sync(), 0);
  EXPECT_EQ(created.stream->close(), 0);
  EXPECT_EQ(dir.read("free"), "\r\n");
  // Matters beyond this test: --recover takes a read-only file beside its backup for a
  // half-written one.
  EXPECT_FALSE(is_read_only(dir / "free"));
}

TEST_F(NativeFileSystem, ErrorTextsAreTheCLibrarysTexts) {
  EXPECT_EQ(files.error_text(2), "No such file or directory");
  EXPECT_EQ(files.error_text(13), "Permission denied");
  EXPECT_EQ(files.error_text(17), "File exists");
  EXPECT_EQ(files.error_text(28), "No space left on device");
  // A number that stands for no C error still gets a text, not an empty string.
  EXPECT_EQ(files.error_text(9999), "Unknown error");
}

TEST(CodePage, LeadBytesFollowTheAnsiCodePage) {
  const UINT code_page = ::GetACP();
  // These four are the double-byte ANSI code pages, and 0x81 is a lead byte in each of them. Under
  // the others no byte value may be one.
  if (code_page != 932 && code_page != 936 && code_page != 949 && code_page != 950) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 0; byte < 256; ++byte) EXPECT_FALSE(is_dbcs_lead_byte(static_cast<unsigned char>(byte)));
  } else {
    EXPECT_TRUE(is_dbcs_lead_byte(0x81)) << "code page " << code_page;
  }
  // In code page 932 the backslash value 0x5C can be the second byte of a character, but it is
  // never the first; nor is the quote.
  EXPECT_FALSE(is_dbcs_lead_byte('\\'));
  EXPECT_FALSE(is_dbcs_lead_byte('"'));
}

}  // namespace
}  // namespace kelvor
