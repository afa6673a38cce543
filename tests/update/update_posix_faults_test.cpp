// Faults of the real POSIX code that only its system calls can show, played
// beneath it (support/system_call_faults.h) while whole updates run on a
// temporary directory: the order of the new file's flushes and bits, a
// write-back error reported at close, a failed directory flush after the
// old file went back, and a name created between two calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/string_sink.h"
#include "support/system_call_faults.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"
#include "update/recover_backups.h"

namespace kelvor::testing {
namespace {

const std::string original = "* Vyk:2.0\n1abc\n2def{.ghi\n* plain\n1jkl{.mno\n";

bool has_mark(const std::filesystem::path& path) {
  return ::getxattr(path.c_str(), "user.kelvor.updating", nullptr, 0) >= 0;
}

bool keeps_marks(const temp_dir& dir) {
  const auto probe = dir.write("probe", "");
  const bool kept = ::setxattr(probe.c_str(), "user.kelvor.probe", "1", 1, 0) == 0;
  std::filesystem::remove(probe);
  return kept;
}

std::uint32_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string directory_entry_of(const temp_dir& dir) { return dir.path().filename().string(); }

// A file the conversion leaves as it is, big enough to be compared as it
// is written (and put back) rather than before the rename.
std::string unchanged_big_file() {
  std::string text = converted(original);
  while (text.size() < 2 * 1024 * 1024) text += text;
  return converted(text);
}

using event = system_call_faults::event;

// Where in `events` the first call of `call` about `name` is, from `from` on.
std::size_t find(const std::vector<event>& events, system_call call, const std::string& name,
                 std::size_t from = 0) {
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].call == call && events[i].name == name) return i;
  }
  return events.size();
}

// A flush of the file `name` (or of its whole file system) in [from, to).
bool flushed_between(const std::vector<event>& events, const std::string& name, std::size_t from,
                     std::size_t to) {
  for (std::size_t i = from; i < to && i < events.size(); ++i) {
    if ((events[i].call == system_call::fsync && events[i].name == name) ||
        events[i].call == system_call::syncfs) {
      return true;
    }
  }
  return false;
}

// The new file's bytes reach stable storage before it gets its bits, and
// the bits before its backup goes (or, with -k, before the run ends): a
// power cut never leaves a file with bits and partial bytes beside a
// backup that the next run deletes as stale.
TEST(PosixUpdateFlushes, TheNewFileIsFlushedBeforeAndAfterItsBits) {
  for (const bool batch : {false, true}) {
    for (const bool keep : {false, true}) {
      temp_dir dir;
      std::vector<std::string> names{(dir / "a.vyk").string()};
      dir.write("a.vyk", original);
      if (batch) {
        dir.write("b.vyk", original);
        names.push_back((dir / "b.vyk").string());
      }
      run_settings settings;
      settings.keep_originals = keep;
      system_call_faults calls;
      const loop_outcome run = run_loop(native_file_system(), names, settings);
      const std::string where = std::string(batch ? "batch" : "one file") + (keep ? ", -k" : "");
      ASSERT_EQ(run.status, 0) << where << run.err;
      const auto events = calls.events();
      std::size_t last_write = events.size();
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].call == system_call::write && events[i].name == "a.vyk") last_write = i;
      }
      ASSERT_LT(last_write, events.size()) << where;
      const std::size_t bits = find(events, system_call::fchmod, "a.vyk", last_write);
      ASSERT_LT(bits, events.size()) << where;
      EXPECT_TRUE(flushed_between(events, "a.vyk", last_write, bits))
          << where << ": bits before the bytes were flushed";
      const std::size_t backup_gone = find(events, system_call::unlinkat, "a.&&&", bits);
      if (!keep) {
        ASSERT_LT(backup_gone, events.size()) << where << ": the backup's deletion";
      }
      EXPECT_TRUE(flushed_between(events, "a.vyk", bits + 1, backup_gone))
          << where << ": bits never flushed before the backup went";
      EXPECT_EQ(dir.read("a.vyk"), converted(original)) << where;
    }
  }
}

// NFS and FUSE report a failed write-back only at the close: the file is
// not converted then, and the old one goes back.
TEST(PosixUpdateFaults, AFailedCloseOfTheNewFileRollsTheUpdateBack) {
  for (const bool batch : {false, true}) {
    temp_dir dir;
    std::vector<std::string> names{(dir / "a.vyk").string()};
    dir.write("a.vyk", original);
    if (batch) {
      dir.write("b.vyk", original);
      names.push_back((dir / "b.vyk").string());
    }
    system_call_faults calls;
    // One file: the stream's own close; a batch keeps a descriptor until
    // the file is complete, and its close is the last.
    calls.fail({system_call::close, "a.vyk"}, EIO, batch ? 2 : 1);
    const loop_outcome run = run_loop(native_file_system(), names);
    const char* where = batch ? "batch" : "one file";
    EXPECT_EQ(run.status, 1) << where;
    EXPECT_NE(run.err.find("Error closing file " + names[0] + ": Input/output error\n"),
              std::string::npos)
        << where << run.err;
    EXPECT_EQ(dir.read("a.vyk"), original) << where;
    EXPECT_FALSE(dir.exists("a.&&&")) << where;
    EXPECT_EQ(run.tally.changed, batch ? 1u : 0u) << where;
    EXPECT_EQ(run.tally.failed, 1u) << where;
  }
}

// Until the rename back is durable a power cut may undo it: while the old
// file may still be needed under the backup name, its mark stays and what
// the exchange moved aside to that name stays too. The next run mends it.
enum class rename_back { roll_back, put_back, recovery };

void expect_a_failed_directory_flush_keeps_mark_and_file(rename_back path) {
  temp_dir dir;
  if (!keeps_marks(dir)) GTEST_SKIP() << "this file system keeps no user attributes";
  const std::string old = path == rename_back::put_back ? unchanged_big_file() : original;
  const auto name = dir.write("a.vyk", old);
  if (path == rename_back::recovery) {
    dir.write("a.&&&", old);
    ASSERT_EQ(::setxattr((dir / "a.&&&").c_str(), "user.kelvor.updating", "a.vyk", 5, 0), 0);
    dir.write("a.vyk", "1ha");
    ::chmod(name.c_str(), 0);
  }
  {
    system_call_faults calls;
    calls.fail({system_call::fsync, directory_entry_of(dir)}, EIO, 1, true);
    if (path == rename_back::roll_back) calls.fail({system_call::write, "a.vyk"}, EIO);
    if (path == rename_back::recovery) {
      string_sink out;
      string_sink err;
      console con{out, err};
      const std::vector<std::string> named{name.string()};
      (void)recover_listed_files(named, false, con, native_file_system());
    } else {
      (void)run_loop(native_file_system(), {name.string()});
    }
  }
  EXPECT_EQ(dir.read("a.vyk"), old);
  EXPECT_TRUE(has_mark(name)) << "the mark went before the rename back was durable";
  ASSERT_TRUE(dir.exists("a.&&&")) << "the file moved aside went before the rename was durable";
  EXPECT_EQ(mode_of(dir / "a.&&&"), 0u);

  // Nothing of it stops the next run, which converts the file.
  const loop_outcome next = run_loop(native_file_system(), {name.string()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(dir.read("a.vyk"), converted(old));
  EXPECT_FALSE(dir.exists("a.&&&"));
}

TEST(PosixUpdateFaults, AFailedDirectoryFlushAfterARollBackKeepsMarkAndFile) {
  expect_a_failed_directory_flush_keeps_mark_and_file(rename_back::roll_back);
}

TEST(PosixUpdateFaults, AFailedDirectoryFlushAfterAPutBackKeepsMarkAndFile) {
  expect_a_failed_directory_flush_keeps_mark_and_file(rename_back::put_back);
}

TEST(PosixUpdateFaults, AFailedDirectoryFlushAfterARecoveryKeepsMarkAndFile) {
  expect_a_failed_directory_flush_keeps_mark_and_file(rename_back::recovery);
}

// The roll-back's exchange finds nothing at the name (the new file could
// not be created); another process creates it before the rename that
// never replaces: that file stays, and the old contents are named.
TEST(PosixUpdateFaults, ANameCreatedBeforeTheRollBacksRenameGivesBusy) {
  temp_dir dir;
  const auto name = dir.write("a.vyk", original);
  system_call_faults calls;
  calls.fail({system_call::openat, "a.vyk"}, EACCES, 2);  // the new file's creation
  // a.vyk to a.&&&, the exchange back (nothing there), the plain rename back.
  calls.before(
      {system_call::renameat2, "a.vyk"}, [&] { dir.write("a.vyk", "someone's"); }, 3);
  const loop_outcome run = run_loop(native_file_system(), {name.string()});
  EXPECT_EQ(run.status, 16);
  const std::string backup = (dir / "a.&&&").string();
  EXPECT_EQ(run.err, "Error opening file " + name.string() + ": Permission denied\n" +
                         "Cannot rename file " + backup + " to " + name.string() +
                         ": Device or resource busy\n" + "The old contents of " + name.string() +
                         " are in " + backup + "\n");
  EXPECT_EQ(dir.read("a.vyk"), "someone's");
  EXPECT_EQ(dir.read("a.&&&"), original);
}

}  // namespace
}  // namespace kelvor::testing

namespace kelvor::testing {
namespace {

// What a cut leaves after a roll-back or a recovery by exchange, before the
// deletion of the new file moved aside was durable: a.&&& without any bits
// beside the old file, which may keep its mark. The next run and --recover
// mend it alone; a file at a.&&& that may still be needed stays.
struct displaced_case {
  const char* label;
  bool marked_old = false;   // a.vyk kept its mark
  bool bytes = false;        // some of the partial output survived
  bool own_backup = false;   // a.&&1 beside it: a.&&& is itself being updated
  bool marked_copy = false;  // a.&&& carries a mark: some run's old file
  bool half_written_sibling = false;  // a.txt without bits: a.&&& may be its old file
  std::uint32_t copy_mode = 0;
  bool mended() const {
    return !own_backup && !marked_copy && !half_written_sibling && copy_mode == 0;
  }
};

void PrintTo(const displaced_case& c, std::ostream* os) { *os << c.label; }

class DisplacedCopy : public ::testing::TestWithParam<displaced_case> {
 protected:
  void SetUp() override {
    if (!keeps_marks(dir)) GTEST_SKIP() << "this file system keeps no user attributes";
    const displaced_case& c = GetParam();
    name = dir.write("a.vyk", original);
    if (c.marked_old) {
      ASSERT_EQ(::setxattr(name.c_str(), "user.kelvor.updating", "a.vyk", 5, 0), 0);
    }
    const auto copy = dir.write("a.&&&", c.bytes ? "* Vyk:2.0\r\n1ab" : "");
    if (c.marked_copy) {
      ASSERT_EQ(::setxattr(copy.c_str(), "user.kelvor.updating", "a.vyk", 5, 0), 0);
    }
    ::chmod(copy.c_str(), c.copy_mode);
    if (c.own_backup) dir.write("a.&&1", "its old contents\n");
    if (c.half_written_sibling) ::chmod(dir.write("a.txt", "* Vyk").c_str(), 0);
  }

  temp_dir dir;
  std::filesystem::path name;
};

TEST_P(DisplacedCopy, TheNextRunDeletesItAndConverts) {
  const displaced_case& c = GetParam();
  // Only a file that had its bits is ever marked; the mark of a file
  // without them is the superuser's to read.
  if (c.marked_copy && ::geteuid() != 0) GTEST_SKIP() << "only the superuser reads that mark";
  const loop_outcome run = run_loop(native_file_system(), {name.string()});
  if (c.mended()) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("a.vyk"), converted(original));
    EXPECT_FALSE(dir.exists("a.&&&"));
  } else {
    EXPECT_EQ(run.status, c.marked_copy ? 17 : 13) << run.err;
    EXPECT_EQ(dir.read("a.vyk"), original);
    EXPECT_TRUE(dir.exists("a.&&&"));
  }
}

TEST_P(DisplacedCopy, RecoveryDeletesItAndTheStaleMark) {
  const displaced_case& c = GetParam();
  if (c.marked_copy) GTEST_SKIP() << "a marked backup is renamed back, as any";
  for (const bool walk : {false, true}) {
    if (walk) {  // the same state again
      std::filesystem::remove(dir / "a.&&&");
      std::filesystem::remove(dir / "a.&&1");
      std::filesystem::remove(dir / "a.txt");
      SetUp();
    }
    string_sink out;
    string_sink err;
    console con{out, err};
    const std::vector<std::string> named{walk ? dir.path().string() : name.string()};
    (void)recover_listed_files(named, false, con, native_file_system());
    const char* where = walk ? "walk" : "named";
    EXPECT_EQ(dir.read("a.vyk"), original) << where;
    if (c.mended()) {
      // No file was put back: the leftover goes without a word of its own.
      EXPECT_EQ(err.text(), "Nothing to recover\n") << where;
      EXPECT_FALSE(dir.exists("a.&&&")) << where;
      EXPECT_FALSE(has_mark(name)) << where;
    } else if (c.half_written_sibling && walk) {
      // The walk takes it for what it may be: the half-written a.txt's
      // old file, put back over it.
      EXPECT_FALSE(dir.exists("a.&&&")) << where;
      EXPECT_EQ(dir.read("a.txt"), "") << where;
    } else {
      EXPECT_TRUE(dir.exists("a.&&&")) << where;
    }
  }
}

// The copy goes only once the rename that moved it aside is durable: the
// directory is flushed before it is deleted.
TEST_P(DisplacedCopy, GoesOnlyAfterTheDirectoryIsFlushed) {
  const displaced_case& c = GetParam();
  if (!c.mended()) GTEST_SKIP() << "the copy stays";
  system_call_faults calls;
  (void)run_loop(native_file_system(), {name.string()});
  const auto events = calls.events();
  std::size_t gone = 0;
  while (gone < events.size() &&
         !(events[gone].call == system_call::unlinkat && events[gone].name == "a.&&&")) {
    ++gone;
  }
  ASSERT_LT(gone, events.size()) << "the copy was not deleted";
  const std::string directory = directory_entry_of(dir);
  EXPECT_TRUE(std::any_of(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(gone),
                          [&](const auto& e) {
                            return e.call == system_call::fsync && e.name == directory;
                          }))
      << "deleted before the directory was flushed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplacedCopy,
    ::testing::Values(displaced_case{.label = "empty"},
                      displaced_case{.label = "old file marked", .marked_old = true},
                      displaced_case{.label = "partial bytes", .marked_old = true, .bytes = true},
                      displaced_case{.label = "itself being updated", .own_backup = true},
                      displaced_case{.label = "marked", .marked_copy = true},
                      displaced_case{.label = "a sibling half written", .half_written_sibling = true},
                      displaced_case{.label = "read only on purpose", .copy_mode = 0444}),
    by_label{});

}  // namespace
}  // namespace kelvor::testing
