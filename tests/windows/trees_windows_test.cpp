// kelvor.exe over directory trees: the walk through FindFirstFileW (its
// separators, the case of the patterns, hidden directories), and --recover,
// which on Windows has no mark: a read-only file beside its backup is
// what a killed run leaves.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::run_kelvor;
using testing::temp_dir;
namespace fs = std::filesystem;

const std::string changing = "* Vyk:2.0\n1abc{.def\n2ghi\n";

void make_read_only(const fs::path& path) {
  ASSERT_TRUE(::SetFileAttributesA(path.string().c_str(), FILE_ATTRIBUTE_READONLY));
}

bool read_only(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesA(path.string().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

TEST(Trees, CheckWalksATreeInSortedOrderWithPatternsOfEitherCase) {
  temp_dir dir;
  dir.write("t/b.vyk", changing);
  dir.write("t/A.VYK", changing);
  dir.write("t/sub/c.vyk", changing);
  dir.write("t/.hidden/h.vyk", changing);
  dir.write("t/notes.txt", changing);
  const auto listed = run_kelvor({"--check", "-q", "-c", "t\\"}, dir.path());
  EXPECT_EQ(listed.exit_status, 1);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, "t\\A.VYK\nt\\b.vyk\nt\\sub\\c.vyk\n");

  const auto updated = run_kelvor({"--recursive", "-q", "-c", "--exclude=B*", "t"}, dir.path());
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  EXPECT_EQ(dir.read("t/b.vyk"), changing);
  EXPECT_NE(dir.read("t/sub/c.vyk"), changing);
}

// An exclude prunes directories; its parts may be split by either
// separator and match either case, and the walk of . names no .\.
TEST(Trees, AnExcludeLeavesOutADirectoryByNameOrByPath) {
  temp_dir dir;
  dir.write("t/a.vyk", changing);
  dir.write("t/Gen/g.vyk", changing);
  dir.write("t/Gen/Old/o.vyk", changing);
  dir.write("t/keep/gen/k.vyk", changing);
  const auto by_name = run_kelvor({"--check", "-q", "-c", "--exclude=GEN", "t"}, dir.path());
  EXPECT_EQ(by_name.out, "t\\a.vyk\n");
  const auto by_path = run_kelvor({"--check", "-q", "-c", "--exclude=gen\\old", "t"}, dir.path());
  EXPECT_EQ(by_path.out, "t\\Gen\\g.vyk\nt\\a.vyk\nt\\keep\\gen\\k.vyk\n");
  const auto here = run_kelvor({"--check", "-q", "-c", "--exclude=gen/*", "."}, dir / "t");
  EXPECT_EQ(here.out, "a.vyk\nkeep\\gen\\k.vyk\n");
}

// Windows keeps no update mark: a read-only sibling beside a backup is the
// only sign that a killed run left the backup as that sibling's one whole
// copy, so an update of another sibling keeps the backup.
TEST(Trees, ABackupBesideAReadOnlySiblingIsNeverDeletedAsStale) {
  temp_dir dir;
  dir.write("a.&&&", changing);
  dir.write("a.vyk", "1half");
  make_read_only(dir / "a.vyk");
  dir.write("a.txt", changing);
  const auto run = run_kelvor({"-q", "-c", "a.txt"}, dir.path());
  EXPECT_EQ(run.exit_status, 17);
  EXPECT_EQ(run.err, "Error deleting old file a.&&&: File exists\n");
  EXPECT_EQ(dir.read("a.&&&"), changing);
  EXPECT_EQ(dir.read("a.txt"), changing);
}

TEST(Trees, RecoverPutsABackupBackOverTheOneReadOnlySibling) {
  temp_dir dir;
  dir.write("a.&&&", changing);
  dir.write("a.vyk", "1half");
  make_read_only(dir / "a.vyk");
  dir.write("a.txt", "other\n");  // writable: complete, not the backup's
  dir.write("k.&&&", "kept\n");    // a backup kept with -k, beside a complete file
  dir.write("k.vyk", "1new\n");
  const auto result = run_kelvor({"--recover"}, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "Renamed file a.&&& back to a.vyk\n");
  EXPECT_EQ(dir.read("a.vyk"), changing);
  EXPECT_FALSE(read_only(dir / "a.vyk"));
  EXPECT_FALSE(dir.exists("a.&&&"));
  EXPECT_EQ(dir.read("a.txt"), "other\n");
  EXPECT_EQ(dir.read("k.&&&"), "kept\n");
}

TEST(Trees, RecoverRenamesNothingWhenTwoSiblingsAreReadOnly) {
  temp_dir dir;
  dir.write("a.&&&", changing);
  dir.write("a.vyk", "1half");
  dir.write("a.txt", "1half");
  make_read_only(dir / "a.vyk");
  make_read_only(dir / "a.txt");
  // The walk of . names its files without .\ as well.
  const auto result = run_kelvor({"--recover", "."}, dir.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Not renamed: a.&&& may belong to a.txt or to a.vyk, which are both half "
            "written, and nothing tells which\n");
  EXPECT_EQ(dir.read("a.&&&"), changing);
}

// A killed run's read-only file beside its backup, deep in a tree: every
// run over the tree tells it and fails, and --recover alone at the top puts
// it back.
TEST(Trees, AFileAKilledRunLeftInATreeIsToldByEveryRunAndRecoveredFromTheTop) {
  temp_dir dir;
  const std::string same = "* plain\r\n";
  dir.write("t/ok.vyk", same);
  dir.write("t/sub/a.&&&", changing);
  make_read_only(dir.write("t/sub/a.vyk", "1half"));
  const std::string unfinished =
      " t\\sub\\a.vyk: an update of it has not finished; the whole old contents are in "
      "t\\sub\\a.&&&\n"
      "Its old contents wait in t\\sub\\a.&&&: kelvor --recover t\\sub\\a.vyk puts them back\n";
  for (const char* mode : {"--check", "--diff"}) {
    const auto checked = run_kelvor({mode, "-c", "t"}, dir.path());
    EXPECT_EQ(checked.exit_status, 1) << mode;
    EXPECT_EQ(checked.out, "") << mode;
    EXPECT_EQ(checked.err,
              "Cannot check file" + unfinished + "0 files would change, 1 unchanged, 1 failed\n")
        << mode;
  }
  // No comparison here: a file already in the layout is written again.
  const auto updated = run_kelvor({"--recursive", "-c", "t"}, dir.path());
  EXPECT_EQ(updated.exit_status, 13);
  EXPECT_EQ(updated.err,
            "Cannot update file" + unfinished + "1 file updated, 0 unchanged, 1 failed\n");
  const auto recovered = run_kelvor({"--recover"}, dir.path());
  EXPECT_EQ(recovered.exit_status, 0);
  EXPECT_EQ(recovered.err, "Renamed file t\\sub\\a.&&& back to t\\sub\\a.vyk\n");
  EXPECT_EQ(dir.read("t/sub/a.vyk"), changing);
  EXPECT_FALSE(read_only(dir / "t/sub/a.vyk"));
  const auto again = run_kelvor({"--recover"}, dir.path());
  EXPECT_EQ(again.err, "Nothing to recover\n");
}

}  // namespace
}  // namespace kelvor
