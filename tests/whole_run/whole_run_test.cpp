// Whole runs of the built tool on a real temporary directory: the edge cases
// of the in-place update that need no injected fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built tool in a fresh temporary directory and compares exit status, both output streams
// and the bytes, modes and inodes on disk with what the in-place update promises. Tests write
// input through the fixture's directory, start the tool with names relative to it, and take the
// expected bytes from converted() with settings that mirror the options on the command line. The
// later fixtures add two kinds of input: files around the 99999-line limit, and files big enough
// to be interrupted halfway. This text is the usual input; converting it must change it, or the
// tests that expect a rewritten file would prove nothing.
const std::string original =
    "* Vyk:2.0\n1abc\n2def\n* plain line\n1"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";

// Uses lstat, so a symbolic link is described itself and not its target. The check is an EXPECT
// because gtest's ASSERT macros need a function returning void; after a failed call the caller
// gets the zeroed struct.
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The mask drops the file type and keeps the permission bits together with setuid, setgid and
// sticky, so a result compares directly with an octal literal such as 0640.
mode_t mode_of(const fs::path& path) { return stat_of(path).st_mode & 07777; }

// The settings that match a bare -l: breaking is on and the maximum length stays at its default. A
// test that passes -l has to compute its expected bytes with these, or the two sides differ.
run_settings length_breaking() {
  run_settings settings;
  settings.break_at_length = true;
  return settings;
}

// gtest builds a new fixture object for each test, so no test sees files or backups left by
// another.
class WholeRun : public ::testing::Test {
 protected:
  process_result run(const std::vector<std::string>& arguments) {
    return run_kelvor(arguments, dir.path());
  }
  // The size is that of the file before the conversion, so a file updated twice in a run reports
  // two different sizes when the first update changed its length.
  std::string progress(const std::string& name, std::size_t size) {
    return cat("updating file ", name, " (", std::to_string(size), " bytes)\n");
  }

  // Serves both as the place where input is written and as the directory handed to the tool, which
  // is why plain relative names work as arguments.
  temp_dir dir;
};

TEST_F(WholeRun, ConvertsInPlaceAndLeavesNoBackup) {
  dir.write("a.vyk", original);
  const auto result = run({"-l", "a.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, progress("a.vyk", original.size()));
  EXPECT_EQ(dir.read("a.vyk"), converted(original, length_breaking()));
  // The backup name replaces the extension instead of being added to it: a.vyk gives a.&&&. Files
  // that differ only in extension therefore share one backup name, which later tests rely on.
  EXPECT_FALSE(dir.exists("a.&&&"));
}

TEST_F(WholeRun, ADirectoryIsPassedOverSilently) {
  fs::create_directory(dir / "lists.d");
  const auto result = run({"lists.d"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_directory(dir / "lists.d"));
  // This is the backup name that lists.d would get, so its absence shows the directory was not
  // treated as a file to update.
  EXPECT_FALSE(dir.exists("lists.&&&"));
}

// The exit status is the errno value of the failure, here ENOENT, which is 2; the refusals below
// end with 13, which is EACCES.
TEST_F(WholeRun, AMissingFileEndsWithErrorTwo) {
  const auto result = run({"missing.vyk"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "Cannot find file missing.vyk: No such file or directory\n");
}

TEST_F(WholeRun, AnEmptyArgumentIsAFileThatCannotBeFound) {
  const auto result = run({""});
  EXPECT_EQ(result.exit_status, 2);
  // The name is printed as given, so an empty one leaves just the space in front of the colon.
  EXPECT_EQ(result.err, "Cannot find file : No such file or directory\n");
}

// The system lets the superuser write to a 0444 file, so for that user the refusal has to come
// from the tool looking at the mode bits. The empty standard output shows that the refusal
// precedes the progress line.
TEST_F(WholeRun, AReadOnlyFileIsNotUpdatedEvenByTheSuperuser) {
  const auto path = dir.write("ro.vyk", original);
  ::chmod(path.c_str(), 0444);
  const auto result = run({"-l", "ro.vyk"});
  EXPECT_EQ(result.exit_status, 13);
  EXPECT_EQ(result.err, "Cannot update file ro.vyk: Permission denied\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(dir.read("ro.vyk"), original);
  EXPECT_EQ(mode_of(path), 0444u);
  EXPECT_FALSE(dir.exists("ro.&&&"));
}

TEST_F(WholeRun, AWritableStaleBackupIsDeletedWithoutAWord) {
  dir.write("a.vyk", original);
  dir.write("a.&&&", "left over");
  const auto result = run({"-l", "a.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.read("a.vyk"), converted(original, length_breaking()));
  EXPECT_FALSE(dir.exists("a.&&&"));
}

// Counterpart of the test above: the mode of the stale backup decides. With 0444 the run stops
// before a.vyk is touched, and both files keep their bytes.
TEST_F(WholeRun, AReadOnlyStaleBackupStopsTheUpdate) {
  dir.write("a.vyk", original);
  const auto stale = dir.write("a.&&&", "kept on purpose");
  ::chmod(stale.c_str(), 0444);
  const auto result = run({"-l", "a.vyk"});
  EXPECT_EQ(result.exit_status, 13);
  EXPECT_EQ(result.err, "Error deleting old file a.&&&: Permission denied\n");
  EXPECT_EQ(dir.read("a.vyk"), original);
  EXPECT_EQ(dir.read("a.&&&"), "kept on purpose");
}

struct status_case {
  const char* label;
  std::vector<std::string> arguments;
  int status;
};

// gtest finds this overload by argument-dependent lookup and prints the label in failure messages;
// without it the parameter would appear as a dump of its raw bytes.
void PrintTo(const status_case& c, std::ostream* os) { *os << c.label; }

// WithParamInterface is used because WholeRun already derives from ::testing::Test; TestWithParam
// would bring in a second Test base.
class WholeRunStatus : public WholeRun, public ::testing::WithParamInterface<status_case> {};

// The same three entries are made for all cases, and "missing" is deliberately not among them, so
// the cases differ only in their arguments and order.
TEST_P(WholeRunStatus, FollowsTheLastFailure) {
  dir.write("good.vyk", original);
  dir.write("other.vyk", original);
  fs::create_directory(dir / "lists.d");
  EXPECT_EQ(run(GetParam().arguments).exit_status, GetParam().status);
}

// A failure keeps its errno as the status until a later file is updated, which turns it into 1. So
// "missing good.vyk" gives 1 and "good.vyk missing" gives 2. A directory is passed over and does
// not count as an update, so "missing lists.d" stays at 2.
INSTANTIATE_TEST_SUITE_P(
    Combinations, WholeRunStatus,
    ::testing::Values(status_case{"all updated", {"good.vyk", "other.vyk"}, 0},
                      status_case{"missing then updated", {"missing", "good.vyk"}, 1},
                      status_case{"updated then missing", {"good.vyk", "missing"}, 2},
                      status_case{"missing then a directory", {"missing", "lists.d"}, 2},
                      status_case{"usage text only", {"-h", "good.vyk"}, 0}),
    by_label());

TEST_F(WholeRun, KeepLeavesTheBackupAndASecondRunReplacesIt) {
  dir.write("a.vyk", original);
  auto settings = length_breaking();
  settings.keep_originals = true;
  const std::string once = converted(original, settings);
  // Computed by a second conversion and not assumed equal to the first result, so the test holds
  // even if converting the text again changes it.
  const std::string twice = converted(once, settings);

  EXPECT_EQ(run({"-l", "-k", "a.vyk"}).exit_status, 0);
  EXPECT_EQ(dir.read("a.vyk"), once);
  EXPECT_EQ(dir.read("a.&&&"), original);

  const auto second = run({"-l", "-k", "a.vyk"});
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(dir.read("a.vyk"), twice);
  // The backup now holds the input of the second run. The first original is gone, as only one
  // backup name exists per file.
  EXPECT_EQ(dir.read("a.&&&"), once);
}

// The original that -k keeps for a.vyk is also a.txt's backup name.
TEST_F(WholeRun, ABackupKeptEarlierInTheRunIsNotDeletedForASibling) {
  dir.write("a.vyk", original);
  dir.write("a.txt", original);
  // The order matters: a.vyk goes first, so its kept backup already exists when a.txt needs the
  // same name.
  const auto result = run({"-q", "-k", "a.vyk", "a.txt"});
  EXPECT_EQ(result.exit_status, EEXIST);
  EXPECT_EQ(result.err, cat("Error deleting old file a.&&&: ", std::strerror(EEXIST), "\n"));
  EXPECT_EQ(dir.read("a.&&&"), original);
  EXPECT_EQ(dir.read("a.vyk"), converted(original));
  // The refusal hits a.txt alone; the update of a.vyk before it stands.
  EXPECT_EQ(dir.read("a.txt"), original);
}

// A file already in the layout keeps its inode, times and hard links; one
// beside it that changes is written anew.
TEST_F(WholeRun, AnUnchangedFileIsLeftAlone) {
  const std::string settled = converted(original);
  // Guards the premise: if converting the settled text still changed it, the tool would rightly
  // rewrite the file and the checks below would fail for the wrong reason.
  ASSERT_EQ(converted(settled), settled);
  const auto path = dir.write("settled.vyk", settled);
  dir.write("changed.vyk", original);
  // The second hard link makes a replacement visible: a new file under the old name would have a
  // link count of 1, not 2.
  ASSERT_EQ(::link(path.c_str(), (dir / "other-link").c_str()), 0);
  // Access time first, then modification time, both far in the past so that a write during the
  // test cannot produce them by chance.
  const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // Taken after link() and utimensat(), since both of them move the status change time that is
  // compared below.
  const struct stat before = stat_of(path);
  const ino_t changed_before = stat_of(dir / "changed.vyk").st_ino;

  const auto result = run({"-q", "settled.vyk", "changed.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // Not even its status changed: it was never renamed nor marked.
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  // Programs cannot set this time through utimensat(), so a rename or chmod that was undone
  // afterwards would still show here.
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(dir.read("settled.vyk"), settled);
  EXPECT_FALSE(dir.exists("settled.&&&"));
  // The changed file comes back under a new inode, which shows that an update writes a new file
  // instead of overwriting the old one.
  EXPECT_NE(stat_of(dir / "changed.vyk").st_ino, changed_before);
  EXPECT_EQ(dir.read("changed.vyk"), converted(original));
}

// -q silences the progress line only; the error message for the missing file still appears.
TEST_F(WholeRun, QuietWritesNoProgressLine) {
  dir.write("a.vyk", original);
  const auto result = run({"-q", "a.vyk", "missing"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Cannot find file missing: No such file or directory\n");
  EXPECT_EQ(dir.read("a.vyk"), converted(original));
}

// -r takes the next argument as its command, so the existing file named fetch must stay untouched
// although its name is on the command line. The lone dash is skipped without a message.
TEST_F(WholeRun, TheHookCommandAndALoneDashAreNoFiles) {
  dir.write("fetch", original);
  dir.write("a.vyk", original);
  const auto result = run({"-r", "fetch", "-", "a.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, progress("a.vyk", original.size()));
  EXPECT_EQ(dir.read("fetch"), original);
  EXPECT_FALSE(dir.exists("fetch.&&&"));
  run_settings fetch;
  fetch.hook_command = zul_command::fetch;
  EXPECT_EQ(dir.read("a.vyk"), converted(original, fetch));
}

TEST_F(WholeRun, AFileNamedTwiceIsUpdatedTwice) {
  dir.write("a.vyk", original);
  const std::string once = converted(original, length_breaking());
  const auto result = run({"-l", "a.vyk", "a.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  // The second progress line carries the size after the first conversion, so the second pass read
  // the updated file and not a copy remembered from the start.
  EXPECT_EQ(result.out, progress("a.vyk", original.size()) + progress("a.vyk", once.size()));
  EXPECT_EQ(dir.read("a.vyk"), converted(once, length_breaking()));
}

TEST_F(WholeRun, PreserveStampsRestoresTimesAndMode) {
  const auto path = dir.write("a.vyk", original);
  ::chmod(path.c_str(), 0640);
  // The nanosecond parts are not round, so times restored only to the second or the microsecond
  // would be noticed.
  const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const auto result = run({"-p", "-l", "a.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  // Read before the contents are, because dir.read() may itself move the access time checked
  // below.
  const auto st = stat_of(path);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.read("a.vyk"), converted(original, length_breaking()));
}

TEST_F(WholeRun, PermissionBitsAreKeptWithoutPreserveStamps) {
  // 0666 is the telling case: a file newly created under a usual umask of 022 would end up as 0644
  // unless the mode is set explicitly. The names carry the mode in decimal, so 0600 gives
  // m384.vyk.
  for (const mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0666}}) {
    const std::string name = cat("m", std::to_string(mode), ".vyk");
    const auto path = dir.write(name, original);
    ::chmod(path.c_str(), mode);
    EXPECT_EQ(run({name}).exit_status, 0);
    EXPECT_EQ(mode_of(path), mode) << std::oct << mode;
  }
}

TEST_F(WholeRun, OwnerAndGroupAreCarriedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
  const auto path = dir.write("a.vyk", original);
  // The numbers need not belong to existing accounts, since chown() accepts arbitrary ids from the
  // superuser.
  ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  EXPECT_EQ(run({"a.vyk"}).exit_status, 0);
  EXPECT_EQ(stat_of(path).st_uid, 1234u);
  EXPECT_EQ(stat_of(path).st_gid, 5678u);
}

TEST_F(WholeRun, ALinkStaysALinkWhileItsTargetIsUpdated) {
  dir.write("sub/target.vyk", original);
  fs::create_symlink("sub/target.vyk", dir / "current.vyk");
  const auto result = run({"-l", "-k", "current.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  // The progress line names the file behind the link, and the backup likewise stands beside the
  // target, not beside the link.
  EXPECT_EQ(result.out, progress("sub/target.vyk", original.size()));
  EXPECT_TRUE(fs::is_symlink(dir / "current.vyk"));
  EXPECT_EQ(fs::read_symlink(dir / "current.vyk"), "sub/target.vyk");
  EXPECT_EQ(dir.read("sub/target.vyk"), converted(original, length_breaking()));
  EXPECT_EQ(dir.read("sub/target.&&&"), original);
  EXPECT_FALSE(dir.exists("current.&&&"));
}

TEST_F(WholeRun, NamesLongerThanTheOldPathLimitAreUpdated) {
  // The whole name has 120 + 1 + 120 + 1 + 200 + 4 = 446 characters, while its longest component
  // has 204 and stays below the usual limit of 255 for a single name.
  const std::string directory = cat(std::string(120, 'd'), "/", std::string(120, 'e'), "/");
  const std::string name = cat(directory, std::string(200, 'n'), ".vyk");
  dir.write(name, original);
  const auto result = run({"-l", name});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.read(name), converted(original, length_breaking()));
  EXPECT_FALSE(dir.exists(cat(directory, std::string(200, 'n'), ".&&&")));
}

// The name has no extension to replace, so the backup suffix is appended. 254 characters still fit
// the usual limit of 255 and the file itself can be created, but its backup cannot.
TEST_F(WholeRun, ABackupNameTheSystemCannotTakeIsReported) {
  const std::string name(254, 'n');  // the backup would be 258 characters long
  dir.write(name, original);
  const auto result = run({name});
  // The first call that meets the backup name is the test for a stale one.
  EXPECT_EQ(result.exit_status, ENAMETOOLONG);
  EXPECT_EQ(result.err, cat("Error deleting old file ", name, ".&&&: File name too long\n"));
  EXPECT_EQ(dir.read(name), original);
}

// CREATE and REPLACE count the lines first: above 99999 the file is
// converted with lines of up to 250 characters and without field breaks.
class PreScan : public WholeRun {
 protected:
  // A record of 70 data characters (two lines at 60, one at 250), a record
  // with a field marker (two lines with field breaks, one without), and
  // plain lines: the count under the CREATE settings is plain_lines + 4.
  static std::string input_counting(std::size_t lines) {
    std::string text = cat("1", std::string(70, 'x'), "\n1ab{.cd\n");
    // Starts at 4 for the four lines that the two records above become under the CREATE settings:
    // a count of 99999 adds 99995 plain lines.
    for (std::size_t i = 4; i < lines; ++i) text += "p\n";
    return text;
  }
  // Matches "-b -r CREATE" for a file that stays within the limit.
  static run_settings create_settings() {
    run_settings settings;
    settings.hook_command = zul_command::create;
    settings.binary_output = true;
    return settings;
  }
  static run_settings long_file_settings() {
    run_settings settings;  // what CREATE converts a long file with
    settings.break_at_length = true;
    settings.max_length = 250;
    settings.break_at_fields = false;
    settings.break_keywords = true;
    settings.keyword_mode = keyword_conversion::to_percent;
    settings.binary_output = true;
    return settings;
  }
};

TEST_F(PreScan, NinetyNineThousandNineHundredNinetyNineLinesKeepThePreset) {
  const std::string input = input_counting(99999);
  dir.write("long.vyk", input);
  // A second, short file shows which settings apply after the long one.
  dir.write("next.vyk", "1ab{.cd\n");
  const auto result = run({"-b", "-r", "CREATE", "long.vyk", "next.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  const std::string output = dir.read("long.vyk");
  EXPECT_EQ(output, converted(input, create_settings()));
  // At the limit the preset still holds: 60 of the 70 characters stay on the first line, 10 move
  // to a continuation line starting with 2, and the field marker starts a line of its own.
  EXPECT_TRUE(output.starts_with(
      cat("1", std::string(60, 'x'), "\n2", std::string(10, 'x'), "\n1ab\n2{.cd\n")));
  EXPECT_EQ(dir.read("next.vyk"), "1ab\n2{.cd\n");
}

// One line more than the test above. The 70 characters now fit within 250 and the field marker
// stays in its line, while next.vyk is broken at the field again, so the switch must not outlast
// the long file. The command is in lower case here, which shows that its case does not matter.
TEST_F(PreScan, AHundredThousandLinesSwitchToLongLinesForThatFileOnly) {
  const std::string input = input_counting(100000);
  dir.write("long.vyk", input);
  dir.write("next.vyk", "1ab{.cd\n");
  const auto result = run({"-b", "-r", "create", "long.vyk", "next.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  const std::string output = dir.read("long.vyk");
  EXPECT_EQ(output, converted(input, long_file_settings()));
  EXPECT_TRUE(output.starts_with(cat("1", std::string(70, 'x'), "\n1ab{.cd\np\n")));
  EXPECT_EQ(dir.read("next.vyk"), "1ab\n2{.cd\n");
}

// The same input that makes CREATE switch; under FETCH the preset stays whatever the length.
TEST_F(PreScan, FetchDoesNotCount) {
  const std::string input = input_counting(100000);
  dir.write("long.vyk", input);
  run_settings fetch;
  fetch.hook_command = zul_command::fetch;
  fetch.binary_output = true;
  EXPECT_EQ(run({"-b", "-r", "FETCH", "long.vyk"}).exit_status, 0);
  EXPECT_EQ(dir.read("long.vyk"), converted(input, fetch));
}

// A termination signal while a large file is converted: the file gets its
// old bytes back, the backup goes, and the run ends with 128 + 15.
class Interrupted : public WholeRun {
 protected:
  // A line has 1 + 60 + 8 = 69 bytes, so a block is 1,130,496 bytes and 200 blocks are
  // 226,099,200. The size gives the signal time to arrive while the conversion is still running; a
  // much smaller file could be finished first.
  static constexpr std::size_t block_lines = 16384;
  static constexpr std::size_t blocks = 200;  // some 230 MB

  static std::string block() {
    std::string text;
    for (std::size_t i = 0; i < block_lines; ++i) {
      text += cat("1", std::string(60, static_cast<char>('a' + i % 26)), "{.field\n");
    }
    return text;
  }

  // A failed ASSERT returns from this function only, not from the test that called it.
  void write_big(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < blocks; ++i) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out.good());
  }

  // Whether `path` holds `blocks` copies of `text`.
  bool holds_big(const fs::path& path, const std::string& text) {
    // Reads one block at a time, so the whole file is never in memory. A short file fails in
    // read(), and the final peek() rejects extra bytes after the last block.
    std::ifstream in(path, std::ios::binary);
    std::string chunk(text.size(), '\0');
    for (std::size_t i = 0; i < blocks; ++i) {
      if (!in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || chunk != text) {
        return false;
      }
    }
    return in.peek() == std::char_traits<char>::eof();
  }
};

// Many files are flushed together; a file named again, under another
// spelling, waits for the files before it and is updated once more.
TEST_F(WholeRun, AFileNamedTwiceInARunOfManyIsUpdatedTwice) {
  dir.write("a.vyk", original);
  dir.write("b.vyk", original);
  const auto result = run({"-q", "-s", "-u0", "a.vyk", "b.vyk", "./a.vyk"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  run_settings settings;
  // These two settings together stand for -s -u0 on the command line.
  settings.break_keywords = true;
  settings.keyword_mode = keyword_conversion::to_percent;
  EXPECT_EQ(dir.read("a.vyk"), converted(converted(original, settings), settings));
  EXPECT_EQ(dir.read("b.vyk"), converted(original, settings));
  // a.vyk went through two updates and b.vyk through one; equal modes show that no temporary mode
  // was left behind by the extra pass.
  EXPECT_EQ(mode_of(dir / "a.vyk"), mode_of(dir / "b.vyk"));
  EXPECT_FALSE(dir.exists("a.&&&"));
  EXPECT_FALSE(dir.exists("b.&&&"));
}

// A run of many files (several batches, taken on threads) says and does
// what the same files say and do one run each: the same messages in the
// same order, the same bytes and modes on disk, among files that cannot be
// updated, names that come again spelt otherwise or through a link, and
// files already in the layout.
TEST_F(WholeRun, ARunOfManyFilesDoesWhatRunsOfOneDo) {
  // A twin of the fixture's directory with the same contents: the separate runs work here and the
  // single large run works in dir.
  temp_dir one_by_one;
  std::vector<std::string> arguments = {"-l"};
  for (int i = 0; i < 700; ++i) {
    std::string name = std::to_string(1000 + i);
    name.insert(0, 1, 'f');
    name.append(".vyk");
    const std::string data = i % 11 == 0 ? converted(original, length_breaking()) : original;
    for (const temp_dir* d : {&dir, &one_by_one}) {
      // Leaves the inner loop before either directory gets the file, while the name is still added
      // to the arguments below. The last such name is f1696.vyk, so f1697.vyk to f1699.vyk are
      // updated after it and the large run ends with 1.
      if (i % 53 == 7) break;  // named, but missing
      d->write(name, data);
      if (i % 37 == 5) ::chmod((d->path() / name).c_str(), 0444);
    }
    arguments.push_back(name);
    // Repeats a name directly after itself as ./f1003.vyk, for example, so the large run meets the
    // same file twice in close succession.
    if (i % 97 == 3) arguments.push_back(std::string("./").append(name));
    if (i % 131 == 9) {
      for (const temp_dir* d : {&dir, &one_by_one}) {
        // The link target is relative to the link's own directory, so each twin links to its own
        // copy.
        ASSERT_EQ(::symlink(name.c_str(), (d->path() / std::string("link").append(name)).c_str()), 0);
      }
      arguments.push_back(std::string("link").append(name));
    }
  }
  arguments.push_back(".");  // a directory: passed over without a word

  std::string out;
  std::string err;
  // Starts at 1 because arguments[0] is the option, which is passed again to each single run. The
  // names keep their order, so a repeated file meets the result of its earlier update, as in the
  // large run.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const auto alone = run_kelvor({"-l", arguments[i]}, one_by_one.path());
    out += alone.out;
    err += alone.err;
  }
  const auto together = run(arguments);
  // Files were updated after the last failure (a read-only file).
  EXPECT_EQ(together.exit_status, 1);
  // Compared inside EXPECT_TRUE so that a mismatch prints a bounded excerpt instead of a diff of
  // hundreds of lines.
  EXPECT_TRUE(together.out == out) << together.out.substr(0, 2000);
  EXPECT_TRUE(together.err == err) << together.err << "\n---\n" << err;
  // Checks that whatever the single runs left also exists in dir with equal bytes and mode. The
  // entry counts compared at the end then rule out extra files, such as a forgotten backup.
  for (const auto& entry : fs::directory_iterator(one_by_one.path())) {
    const std::string name = entry.path().filename().string();
    ASSERT_TRUE(dir.exists(name)) << name;
    EXPECT_TRUE(dir.read(name) == one_by_one.read(name)) << name;
    EXPECT_EQ(mode_of(dir / name), mode_of(entry.path())) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}),
            std::distance(fs::directory_iterator(one_by_one.path()), fs::directory_iterator{}));
}

// By default SIGPIPE ends a process that writes to a pipe without a reader. Status 0 and two
// converted files show that losing the progress lines neither kills the run nor counts as a
// failure.
TEST_F(WholeRun, AStandardOutputNobodyReadsStopsNoUpdate) {
  dir.write("a.vyk", original);
  dir.write("b.vyk", original);
  const auto result = run_kelvor({"-l", "a.vyk", "b.vyk"}, dir.path(), {.output_closed = true});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.read("a.vyk"), converted(original, length_breaking()));
  EXPECT_EQ(dir.read("b.vyk"), converted(original, length_breaking()));
  EXPECT_FALSE(dir.exists("a.&&&"));
  EXPECT_FALSE(dir.exists("b.&&&"));
}

TEST_F(Interrupted, TheFileUnderWayGetsItsOldBytesBack) {
  const std::string text = block();
  write_big(dir / "big.vyk", text);
  dir.write("after.vyk", original);
  const auto result = run_kelvor({"-l30", "-c", "big.vyk", "after.vyk"}, dir.path(),
                                {.signal_on_progress = SIGTERM});
  EXPECT_EQ(result.exit_status, 128 + SIGTERM);
  // Exactly one progress line: after.vyk was not begun once the signal had arrived.
  EXPECT_EQ(result.out, cat("updating file big.vyk (", std::to_string(text.size() * blocks),
                            " bytes)\n"));
  EXPECT_EQ(result.err, "Renamed file big.&&& back to big.vyk\n");
  EXPECT_TRUE(holds_big(dir / "big.vyk", text));
  EXPECT_FALSE(dir.exists("big.&&&"));
  EXPECT_EQ(dir.read("after.vyk"), original);
  EXPECT_FALSE(dir.exists("after.&&&"));
}

// A kill cannot be caught: whatever moment it hits, the old bytes stay under
// one of the two names, and a later run does not delete them.
TEST_F(Interrupted, AKilledRunLeavesTheOldBytesForTheNextRunToKeep) {
  const std::string text = block();
  write_big(dir / "big.vyk", text);
  const auto killed = run_kelvor({"-l30", "-c", "big.vyk"}, dir.path(),
                                 {.signal_on_progress = SIGKILL});
  // Stops the test if the run ended in some other way, since the file would then not be in the
  // state examined below.
  ASSERT_EQ(killed.killed_by_signal, SIGKILL);
  // The kill may land before the original has been renamed. Then no backup exists, and big.vyk
  // itself must still be whole.
  if (!dir.exists("big.&&&")) {
    EXPECT_TRUE(holds_big(dir / "big.vyk", text));  // killed before it began
    return;
  }
  ASSERT_TRUE(holds_big(dir / "big.&&&", text));

  // The system refuses a file without bits to an ordinary user; the
  // superuser's run refuses it on its own, and says why.
  const auto again = run_kelvor({"-l30", "-c", "big.vyk"}, dir.path());
  // Both kinds of user end with EACCES; only the message differs, so the test holds for either.
  EXPECT_EQ(again.exit_status, EACCES);
  EXPECT_EQ(again.err,
            ::geteuid() == 0 ? "Cannot update file big.vyk: an update of it has not finished; "
                               "the whole old contents are in big.&&&\n"
                             : cat("Cannot update file big.vyk: ", std::strerror(EACCES), "\n"));
  EXPECT_TRUE(holds_big(dir / "big.&&&", text));
}

// a.vyk, a.txt and a share the backup a.&&&: after a killed update of one,
// an update of another must not delete the only whole copy.
TEST_F(Interrupted, AKilledRunsBackupIsKeptFromASiblingsUpdate) {
  const std::string text = block();
  write_big(dir / "big.vyk", text);
  dir.write("big.txt", original);
  const auto killed = run_kelvor({"-l30", "-c", "big.vyk"}, dir.path(),
                                 {.signal_on_progress = SIGKILL});
  ASSERT_EQ(killed.killed_by_signal, SIGKILL);
  // Without a backup there is nothing the sibling could delete, so the rest of the test would have
  // no subject.
  if (!dir.exists("big.&&&")) GTEST_SKIP() << "killed before it began";
  ASSERT_TRUE(holds_big(dir / "big.&&&", text));

  // big.txt also maps to big.&&&. An ordinary writable leftover is deleted silently, as an earlier
  // test shows, but this one holds the only whole copy of big.vyk and has to survive.
  const auto sibling = run_kelvor({"-l", "big.txt"}, dir.path());
  EXPECT_EQ(sibling.exit_status, EEXIST);
  EXPECT_EQ(sibling.err, cat("Error deleting old file big.&&&: ", std::strerror(EEXIST), "\n"));
  EXPECT_TRUE(holds_big(dir / "big.&&&", text));
  EXPECT_EQ(dir.read("big.txt"), original);
}

}  // namespace
}  // namespace kelvor::testing
