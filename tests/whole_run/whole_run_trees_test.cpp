// Whole runs over directory trees: --check and --diff of a tree, the
// update with --recursive against the same files named one by one, an
// unreadable directory, and --recover after killed runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/background_run.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

const std::string changing = "* Vyk:2.0\n1abc{.def %I%\n2ghi\n";
const std::string mark = "user.kelvor.updating";

run_settings fields() {
  run_settings settings;
  settings.break_at_fields = true;
  return settings;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tree of the check tests, under t/: what the walk takes and what it
// passes over.
void write_tree(const temp_dir& dir) {
  dir.write("t/a.vyk", changing);
  dir.write("t/same.vyk", converted(changing, fields()));
  dir.write("t/with space.vyk", changing);
  dir.write("t/new\nline.vyk", changing);
  dir.write("t/notes.txt", changing);
  dir.write("t/.hidden/h.vyk", changing);
  dir.write("t/sub/deep/d.vyk", changing);
  dir.write("t/sub/skip.vyk", changing);
  dir.write("outside/o.vyk", changing);
  fs::create_directory_symlink("../outside", dir / "t/linked");
  fs::create_symlink("a.vyk", dir / "t/sub/link.vyk");
}

struct tree_check_case {
  const char* label;
  std::vector<std::string> patterns;
  std::vector<std::string> listed;  // the files that would change, in the walk's order
};

class TreeCheck : public ::testing::TestWithParam<tree_check_case> {};

TEST_P(TreeCheck, ListsTheTreesFilesAndTheDiffIsTheListsDiff) {
  const tree_check_case& c = GetParam();
  temp_dir dir;
  write_tree(dir);
  std::string listing;
  for (const auto& name : c.listed) listing += name + "\n";
  const auto checked =
      run_kelvor(joined({"--check", "-q", "-c"}, joined(c.patterns, {"t"})), dir.path());
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.out, listing);

  // The diff of the tree is the diff of the files it takes, named in order.
  const auto tree_diff = run_kelvor(joined({"--diff", "-c"}, joined(c.patterns, {"t"})), dir.path());
  const auto list_diff =
      run_kelvor(joined({"--diff", "-c"}, joined(c.listed, {"t/same.vyk"})), dir.path());
  EXPECT_NE(tree_diff.out, "");
  EXPECT_EQ(tree_diff.out, list_diff.out);
  EXPECT_EQ(tree_diff.exit_status, list_diff.exit_status);
  EXPECT_EQ(dir.read("t/a.vyk"), changing) << "a check changes nothing";
}

const tree_check_case tree_check_cases[] = {
    {"the default pattern",
     {},
     {"t/a.vyk", "t/new\nline.vyk", "t/sub/deep/d.vyk", "t/sub/skip.vyk", "t/with space.vyk"}},
    {"includes and excludes",
     {"--include=*.txt", "--include=*.vyk", "--exclude=skip.*", "--exclude=* *"},
     {"t/a.vyk", "t/new\nline.vyk", "t/notes.txt", "t/sub/deep/d.vyk"}},
};

INSTANTIATE_TEST_SUITE_P(Patterns, TreeCheck, ::testing::ValuesIn(tree_check_cases), by_label());

// --exclude prunes: a directory it names is left out with everything below
// it, and a pattern with a slash is a path from the argument.
struct prune_case {
  const char* label;
  std::vector<std::string> arguments;
  std::string listed;
};

class TreePrune : public ::testing::TestWithParam<prune_case> {};

TEST_P(TreePrune, LeavesOutWhatThePatternsName) {
  temp_dir dir;
  dir.write("src/a.vyk", changing);
  dir.write("src/gen/g.vyk", changing);
  dir.write("src/gen/old/o.vyk", changing);
  dir.write("src/keep/gen/k.vyk", changing);
  dir.write("src/old/x.vyk", changing);
  const auto result = run_kelvor(GetParam().arguments, dir.path());
  EXPECT_EQ(result.out, GetParam().listed);
  EXPECT_EQ(result.exit_status, GetParam().listed.empty() ? 0 : 1);
  EXPECT_EQ(result.err, "") << GetParam().label;
}

const prune_case prune_cases[] = {
    {"a base name prunes at every depth",
     {"--check", "-q", "-c", "--exclude=gen", "src"},
     "src/a.vyk\nsrc/old/x.vyk\n"},
    {"a path from the argument",
     {"--check", "-q", "-c", "--exclude=gen/old", "src"},
     "src/a.vyk\nsrc/gen/g.vyk\nsrc/keep/gen/k.vyk\nsrc/old/x.vyk\n"},
    {"a star within one part",
     {"--check", "-q", "-c", "--exclude=gen/*", "src"},
     "src/a.vyk\nsrc/keep/gen/k.vyk\nsrc/old/x.vyk\n"},
    {"anchored with ./, directories only with a trailing slash",
     {"--check", "-q", "-c", "--exclude=./old", "--exclude=a.vyk/", "--exclude=*/gen/", "src"},
     "src/a.vyk\nsrc/gen/g.vyk\nsrc/gen/old/o.vyk\n"},
};

INSTANTIATE_TEST_SUITE_P(Patterns, TreePrune, ::testing::ValuesIn(prune_cases), by_label());

// The walk of "." names its files without "./", so its diff applies with
// git apply -p0 as well as patch -p0.
TEST(TreeRun, TheWalkOfTheCurrentDirectoryNamesFilesPlainly) {
  temp_dir dir;
  dir.write("w/a.vyk", changing);
  dir.write("w/misc/with space.vyk", changing);
  const auto listed = run_kelvor({"--check", "-q", "-c", "."}, dir / "w");
  EXPECT_EQ(listed.out, "a.vyk\nmisc/with space.vyk\n");
  const auto slash = run_kelvor({"--check", "-q", "-c", "./"}, dir / "w");
  EXPECT_EQ(slash.out, listed.out);
  const auto diff = run_kelvor({"--diff", "-q", "-c", "."}, dir / "w");
  ASSERT_EQ(diff.exit_status, 1);
  write_file(dir / "l.diff", diff.out);
  const std::string command = cat("cd '", (dir / "w").string(), "' && git apply --whitespace=nowarn -p0 '",
                                  (dir / "l.diff").string(), "' 2>&1");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(dir.read("w/misc/with space.vyk"), converted(changing, fields()));
  // Once converted, a second run over the tree announces no file.
  const auto again = run_kelvor({"--recursive", "-c", "."}, dir / "w");
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "0 files updated, 2 unchanged, 0 failed\n");
}

TEST(TreeRun, WithoutRecursiveADirectoryIsPassedOverAsAlways) {
  temp_dir dir;
  write_tree(dir);
  const auto result = run_kelvor({"-c", "t"}, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.read("t/a.vyk"), changing);
}

// An unreadable directory is told with its error number, the walk goes
// on, and neither --check nor the update ends with 0. The superuser reads
// every directory: its run is made as another user.
TEST(TreeRun, AnUnreadableDirectoryIsToldAndFailsTheRun) {
  temp_dir dir;
  dir.write("t/a/ok.vyk", converted(changing, fields()));
  dir.write("t/b/locked.vyk", changing);
  dir.write("t/c/late.vyk", changing);
  launch_options options;
  options.error_file = dir / "err.txt";
  if (::geteuid() == 0) {
    options.as_user = true;
    options.user = 65534;
    options.group = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      (void)::chown(entry.path().c_str(), 65534, 65534);
    }
    (void)::chown(dir.path().c_str(), 65534, 65534);
    (void)::chown((dir / "err.txt").c_str(), 65534, 65534);
    ::chmod(dir.path().c_str(), 0755);
  }
  ::chmod((dir / "t/b").c_str(), 0);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--check", "-q"}, {"--diff", "-q"}, {"--recursive", "-q"}}) {
    SCOPED_TRACE(mode.front());
    const ending end = wait_for(start_kelvor(joined(mode, {"-c", "t"}), dir.path(), options));
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(read_file(dir / "err.txt"), "Cannot read directory t/b: Permission denied\n");
    EXPECT_EQ(end.exit_status, 1);  // 13, then the files after it
  }
  EXPECT_EQ(dir.read("t/c/late.vyk"), converted(changing, fields()));
  ::chmod((dir / "t/b").c_str(), 0755);
  EXPECT_EQ(dir.read("t/b/locked.vyk"), changing);
}

// 10,000 files in nested directories: --recursive says and writes exactly
// what a run over the same files named in the walk's order does.
TEST(TreeRun, RecursiveMatchesAFlatListByteForByte) {
  temp_dir tree;
  temp_dir flat;
  std::vector<std::string> names;
  for (int top = 0; top < 10; ++top) {
    for (int file = 0; file < 20; ++file) {
      names.push_back(cat("t/d", std::to_string(top), "/f", std::to_string(100 + file), ".vyk"));
    }
    for (int sub = 0; sub < 10; ++sub) {
      for (int file = 0; file < 98; ++file) {
        names.push_back(cat("t/d", std::to_string(top), "/s", std::to_string(sub), "/g",
                            std::to_string(100 + file), ".vyk"));
      }
    }
  }
  ASSERT_EQ(names.size(), 10'000u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string text = i % 3 == 0 ? converted(changing + names[i] + "\n", fields())
                                        : changing + names[i] + "\n";
    tree.write(names[i], text);
    flat.write(names[i], text);
    if (i % 997 == 0) {
      ::chmod((tree / names[i]).c_str(), 0444);  // told in its place by both
      ::chmod((flat / names[i]).c_str(), 0444);
    }
  }
  const auto walked = run_kelvor({"--recursive", "-c", "t"}, tree.path());
  // Both with a long option: neither announces the files left unchanged.
  const auto listed = run_kelvor(joined({"-c", "--"}, names), flat.path());
  EXPECT_EQ(walked.exit_status, listed.exit_status);
  EXPECT_EQ(walked.out, listed.out);
  // The walk's run has a long option, so it ends with its summary.
  const std::string summary = "6659 files updated, 3330 unchanged, 11 failed\n";
  ASSERT_TRUE(walked.err.ends_with(summary)) << walked.err;
  EXPECT_EQ(walked.err.substr(0, walked.err.size() - summary.size()), listed.err);
  EXPECT_NE(listed.err, "");
  for (const auto& name : names) {
    ASSERT_EQ(tree.read(name), flat.read(name)) << name;
  }
}

struct file_on_disk {
  bool present = false;
  mode_t mode = 0;
  std::string data;
};

file_on_disk look(const fs::path& path) {
  file_on_disk file;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return file;
  file.present = true;
  file.mode = st.st_mode & 07777;
  file.data = read_file(path);
  return file;
}

bool marks_kept(const fs::path& dir) {
  const auto probe = dir / "probe";
  write_file(probe, "");
  const bool kept = ::setxattr(probe.c_str(), mark.c_str(), "x", 1, 0) == 0;
  fs::remove(probe);
  return kept;
}

// A batch killed at a random moment, then --recover over the tree: every
// file is back whole (its old bytes, or converted where its update was
// through), with its bits, and no backup is left.
TEST(RecoverRun, PutsBackEveryFileAfterABatchIsKilled) {
  constexpr int files = 300;
  constexpr mode_t file_mode = 0640;
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (int i = 0; i < files; ++i) {
    names.push_back(cat(i % 2 == 0 ? "t/x/f" : "t/y/z/f", std::to_string(1000 + i), ".vyk"));
    std::string text = "* Vyk:2.0\n";
    for (int r = 0; r < 40; ++r) text += cat("1", names.back(), std::to_string(r), "{.field\n2x\n");
    texts.push_back(text);
  }
  // The kills are steered into the run, however long one takes here: a
  // kill after the run's end moves the next one earlier, one before any
  // file was renamed moves it later.
  std::mt19937 random(20261226);
  int earliest_us = 0;
  int latest_us = 200000;
  constexpr int most_trials = 40;
  int recovering_trials = 0;  // trials whose kill left something to put back
  for (int trial = 0; trial < most_trials && recovering_trials < 5; ++trial) {
    temp_dir dir;
    for (int i = 0; i < files; ++i) {
      const auto path = dir.write(names[static_cast<std::size_t>(i)], texts[static_cast<std::size_t>(i)]);
      ::chmod(path.c_str(), file_mode);
    }
    const int delay = std::uniform_int_distribution<int>(earliest_us, latest_us)(random);
    const pid_t pid = start_kelvor(joined({"-q", "-c"}, names), dir.path());
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(delay));
    ::kill(pid, SIGKILL);
    wait_for(pid);
    const auto recovered = run_kelvor({"--recover", "--recursive", "t"}, dir.path());
    EXPECT_EQ(recovered.exit_status, 0) << "trial " << trial << "\n" << recovered.err;
    int old_files = 0;
    int converted_files = 0;
    for (int i = 0; i < files; ++i) {
      const auto& name = names[static_cast<std::size_t>(i)];
      const auto& old_text = texts[static_cast<std::size_t>(i)];
      const file_on_disk file = look(dir / name);
      const bool old = file.data == old_text;
      const bool done = file.data == converted(old_text, fields());
      old_files += old ? 1 : 0;
      converted_files += done ? 1 : 0;
      EXPECT_TRUE(file.present && file.mode == file_mode && (old || done))
          << "trial " << trial << ": " << name;
      EXPECT_FALSE(look(dir / cat(name.substr(0, name.size() - 4), ".&&&")).present)
          << "trial " << trial << ": " << name;
    }
    if (::testing::Test::HasFailure()) return;  // one trial's story is enough
    if (recovered.err.find("Renamed file ") != std::string::npos) {
      ++recovering_trials;
    } else if (converted_files == files) {
      latest_us = std::max(earliest_us + 1, delay);
    } else if (old_files == files) {
      // Too early; a slow build (the sanitizers) may need more time.
      earliest_us = delay;
      latest_us = std::max(latest_us, 2 * delay + 1);
    }
  }
  EXPECT_GT(recovering_trials, 0) << "no kill fell between a rename and its end";
}

// A run killed while it converts leaves the mark naming the file; the
// recovery puts the old file back over the half-written one, and leaves
// alone a sibling that shares the backup name.
TEST(RecoverRun, TheMarkTellsSiblingsThatShareABackupApart) {
  temp_dir dir;
  if (!marks_kept(dir.path())) GTEST_SKIP() << "this file system keeps no user attributes";
  std::string big = "* Vyk:2.0\n";
  while (big.size() < 64 * 1024 * 1024) big += "1abc{.def %I% xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n2ghi\n";
  dir.write("a.vyk", big);
  dir.write("a.txt", changing);
  ::chmod((dir / "a.txt").c_str(), 0);  // as an earlier killed run would leave it
  const pid_t pid = start_kelvor_and_wait_for_progress({"-c", "--jobs=1", "a.vyk"}, dir.path());
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  wait_for(pid);
  const file_on_disk backup = look(dir / "a.&&&");
  ASSERT_TRUE(backup.present) << "the run ended before it was killed";
  char owner[64] = {};
  const ssize_t size = ::getxattr((dir / "a.&&&").c_str(), mark.c_str(), owner, sizeof owner);
  EXPECT_EQ(std::string(owner, size > 0 ? static_cast<std::size_t>(size) : 0), "a.vyk");

  const auto recovered = run_kelvor({"--recover"}, dir.path());
  EXPECT_EQ(recovered.exit_status, 0);
  EXPECT_EQ(recovered.err, "Renamed file a.&&& back to a.vyk\n");
  EXPECT_EQ(dir.read("a.vyk"), big);
  EXPECT_EQ(::getxattr((dir / "a.vyk").c_str(), mark.c_str(), nullptr, 0), -1);
  EXPECT_FALSE(dir.exists("a.&&&"));
  EXPECT_EQ(look(dir / "a.txt").mode, 0u);
  // With nothing left to put back, a second recovery says so, and -q
  // keeps it quiet.
  const auto again = run_kelvor({"--recover", "a.vyk", "a.txt"}, dir.path());
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.err, "Nothing to recover\n");
  const auto quiet = run_kelvor({"--recover", "-q"}, dir.path());
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");
}

// The refusal of a file that a killed run left half written names the
// recovery in a run with long options, and only there.
TEST(RecoverRun, TheRefusalOfAStrandedFileNamesTheCommand) {
  temp_dir dir;
  dir.write("a.&&&", changing);
  dir.write("a.vyk", "1ha");
  ::chmod((dir / "a.vyk").c_str(), 0);
  // The superuser passes the system's access test: the refusal is the
  // tool's own and says why; anyone else gets the system's refusal.
  const std::string refusal =
      ::geteuid() == 0 ? "Cannot update file a.vyk: an update of it has not finished; "
                         "the whole old contents are in a.&&&\n"
                       : "Cannot update file a.vyk: Permission denied\n";
  const auto plain = run_kelvor({"-c", "a.vyk"}, dir.path());
  EXPECT_EQ(plain.exit_status, 13);
  EXPECT_EQ(plain.err, refusal);
  const auto with_long = run_kelvor({"--recursive", "-q", "-c", "a.vyk"}, dir.path());
  EXPECT_EQ(with_long.exit_status, 13);
  EXPECT_EQ(with_long.err,
            refusal + "Its old contents wait in a.&&&: kelvor --recover a.vyk puts them back\n");
  const auto recovered = run_kelvor({"--recover", "a.vyk"}, dir.path());
  EXPECT_EQ(recovered.err, "Renamed file a.&&& back to a.vyk\n");
  EXPECT_EQ(dir.read("a.vyk"), changing);
}

// Anyone but the superuser is refused the file at its open, as specified;
// in a run with long options the refusal still names the recovery.
TEST(RecoverRun, AnotherUsersRefusalOfAStrandedFileNamesTheCommandToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to run as another user";
  temp_dir dir;
  dir.write("a.&&&", changing);
  dir.write("a.vyk", "1ha");
  ::chmod((dir / "a.vyk").c_str(), 0);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)::chown(entry.path().c_str(), 65534, 65534);
  }
  (void)::chown(dir.path().c_str(), 65534, 65534);
  launch_options options;
  options.as_user = true;
  options.user = 65534;
  options.group = 65534;
  options.error_file = dir.path().parent_path() / (dir.path().filename().string() + ".err");
  const std::string refusal = "Cannot update file a.vyk: Permission denied\n";
  const ending plain = wait_for(start_kelvor({"-q", "-c", "a.vyk"}, dir.path(), options));
  EXPECT_EQ(plain.exit_status, 13);
  EXPECT_EQ(read_file(options.error_file), refusal);
  const ending with_long =
      wait_for(start_kelvor({"--recursive", "-q", "-c", "a.vyk"}, dir.path(), options));
  EXPECT_EQ(with_long.exit_status, 13);
  EXPECT_EQ(read_file(options.error_file),
            refusal + "Its old contents wait in a.&&&: kelvor --recover a.vyk puts them back\n");
  fs::remove(options.error_file);
  EXPECT_EQ(dir.read("a.&&&"), changing);
}

// A mark whose value names no file beside the backup (an older run's "1",
// a path, a value too long for a name) renames nothing.
TEST(RecoverRun, AMarkThatNamesNoFileRenamesNothing) {
  temp_dir dir;
  if (!marks_kept(dir.path())) GTEST_SKIP() << "this file system keeps no user attributes";
  for (const std::string& value : {std::string("1"), std::string("../a.vyk"), std::string(300, 'a')}) {
    SCOPED_TRACE(value.substr(0, 10));
    const auto backup = dir.write("a.&&&", changing);
    ASSERT_EQ(::setxattr(backup.c_str(), mark.c_str(), value.data(), value.size(), 0), 0);
    const auto result = run_kelvor({"--recover"}, dir.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err,
              "Not renamed: a.&&& carries the update mark, but nothing tells which file it "
              "belongs to\n");
    EXPECT_EQ(dir.read("a.&&&"), changing);
    EXPECT_FALSE(dir.exists("a.vyk"));
  }
}

// What a killed run strands in a tree: only the marked backup (killed
// between the rename and the creation of the new file), or a new file
// without bits beside its backup. Every run over the tree tells it, with
// the backup and the command that puts it back, and fails.
struct stranded_case {
  const char* label;
  bool marked_backup_alone;
};

const stranded_case stranded_cases[] = {
    {"marked backup alone", true},
    {"file without bits beside its backup", false},
};

class StrandedRun : public ::testing::TestWithParam<stranded_case> {};

TEST_P(StrandedRun, CheckDiffAndATreeUpdateTellItAndFail) {
  temp_dir dir;
  const bool alone = GetParam().marked_backup_alone;
  if (alone && !marks_kept(dir.path())) GTEST_SKIP() << "this file system keeps no user attributes";
  const std::string same = converted(changing, fields());
  const auto strand = [&] {
    const auto backup = dir.write("t/sub/a.&&&", changing);
    if (alone) {
      ASSERT_EQ(::setxattr(backup.c_str(), mark.c_str(), "a.vyk", 5, 0), 0);
    } else {
      ::chmod(dir.write("t/sub/a.vyk", "1ha").c_str(), 0);
    }
  };
  dir.write("t/ok.vyk", same);
  strand();
  const std::string hint =
      "Its old contents wait in t/sub/a.&&&: kelvor --recover t/sub/a.vyk puts them back\n";
  const std::string unfinished =
      ": an update of it has not finished; the whole old contents are in t/sub/a.&&&\n";
  for (const char* mode : {"--check", "--diff"}) {
    const auto result = run_kelvor({mode, "-c", "t"}, dir.path());
    EXPECT_EQ(result.exit_status, 1) << mode;
    EXPECT_EQ(result.out, "") << mode;
    EXPECT_EQ(result.err, "Cannot check file t/sub/a.vyk" + unfinished + hint +
                              "0 files would change, 1 unchanged, 1 failed\n")
        << mode;
  }
  // Anyone but the superuser is refused a file without bits by the system.
  const bool system_refuses = !alone && ::geteuid() != 0;
  const auto updated = run_kelvor({"--recursive", "-c", "t"}, dir.path());
  EXPECT_EQ(updated.exit_status, alone ? 2 : 13);
  EXPECT_EQ(updated.err, (system_refuses ? "Cannot update file t/sub/a.vyk: Permission denied\n"
                                         : "Cannot update file t/sub/a.vyk" + unfinished) +
                             hint + "0 files updated, 1 unchanged, 1 failed\n");
  EXPECT_EQ(dir.read("t/sub/a.&&&"), changing);
  EXPECT_EQ(dir.read("t/ok.vyk"), same);
  // A file that the walk would not take is none of the run's business.
  const auto excluded = run_kelvor({"--check", "-c", "--exclude=a.vyk", "t"}, dir.path());
  EXPECT_EQ(excluded.exit_status, 0) << excluded.err;
  EXPECT_EQ(excluded.err, "0 files would change, 1 unchanged, 0 failed\n");
}

INSTANTIATE_TEST_SUITE_P(States, StrandedRun, ::testing::ValuesIn(stranded_cases), by_label());

// A run killed once the new file was complete but before its backup went:
// the backup stays, and a run with long options says whose it is and how
// to put it back; a plain run says what it always said.
TEST(StrandedRun, ABackupKeptForAKilledRunsFileNamesItsRecovery) {
  temp_dir dir;
  if (!marks_kept(dir.path())) GTEST_SKIP() << "this file system keeps no user attributes";
  const auto backup = dir.write("t/a.&&&", changing);
  ASSERT_EQ(::setxattr(backup.c_str(), mark.c_str(), "a.vyk", 5, 0), 0);
  dir.write("t/a.vyk", converted(changing, fields()));
  const std::string refusal = "Error deleting old file t/a.&&&: File exists\n";
  const auto plain = run_kelvor({"-q", "-c", "t/a.vyk"}, dir.path());
  EXPECT_EQ(plain.exit_status, 17);
  EXPECT_EQ(plain.err, refusal);
  const auto tree = run_kelvor({"--recursive", "-q", "-c", "t"}, dir.path());
  EXPECT_EQ(tree.exit_status, 17);
  EXPECT_EQ(tree.err,
            refusal + "Its old contents wait in t/a.&&&: kelvor --recover t/a.vyk puts them back\n");
  EXPECT_EQ(dir.read("t/a.&&&"), changing);
}

// A named file whose only copy is its marked backup: the refusal names the
// backup and the recovery.
TEST(StrandedRun, ANamedFileMissingBesideItsMarkedBackupNamesTheRecovery) {
  temp_dir dir;
  if (!marks_kept(dir.path())) GTEST_SKIP() << "this file system keeps no user attributes";
  const auto backup = dir.write("a.&&&", changing);
  ASSERT_EQ(::setxattr(backup.c_str(), mark.c_str(), "a.vyk", 5, 0), 0);
  const std::string missing = "Cannot find file a.vyk: No such file or directory\n";
  const std::string hint = "Its old contents wait in a.&&&: kelvor --recover a.vyk puts them back\n";
  EXPECT_EQ(run_kelvor({"-c", "a.vyk"}, dir.path()).err, missing);
  EXPECT_EQ(run_kelvor({"--recursive", "-q", "-c", "a.vyk"}, dir.path()).err, missing + hint);
  EXPECT_EQ(run_kelvor({"--check", "-q", "-c", "a.vyk"}, dir.path()).err, missing + hint);
}

// --recover alone at the top of a tree puts back what killed runs left in
// its subfolders, whatever their depth, and says when nothing is left.
TEST(RecoverRun, WithoutArgumentsPutsBackEveryFileStrandedBelowTheWorkingDirectory) {
  temp_dir dir;
  if (!marks_kept(dir.path())) GTEST_SKIP() << "this file system keeps no user attributes";
  const std::vector<std::string> alone = {"t/x/a", "t/y/z/b"};
  const std::vector<std::string> without_bits = {"t/x/c", "t/y/d"};
  for (const std::string& name : alone) {
    const auto backup = dir.write(name + ".&&&", changing + name);
    const std::string owner = fs::path(name).filename().string() + ".vyk";
    ASSERT_EQ(::setxattr(backup.c_str(), mark.c_str(), owner.data(), owner.size(), 0), 0);
  }
  for (const std::string& name : without_bits) {
    dir.write(name + ".&&&", changing + name);
    ::chmod(dir.write(name + ".vyk", "1ha").c_str(), 0);
  }
  dir.write("t/kept.vyk", changing);
  dir.write("t/kept.&&&", "kept on purpose\n");
  const auto recovered = run_kelvor({"--recover"}, dir.path());
  EXPECT_EQ(recovered.exit_status, 0);
  EXPECT_EQ(recovered.err,
            "Renamed file t/x/a.&&& back to t/x/a.vyk\n"
            "Renamed file t/x/c.&&& back to t/x/c.vyk\n"
            "Renamed file t/y/d.&&& back to t/y/d.vyk\n"
            "Renamed file t/y/z/b.&&& back to t/y/z/b.vyk\n");
  for (const auto& name : joined(alone, without_bits)) {
    EXPECT_EQ(dir.read(name + ".vyk"), changing + name);
    EXPECT_FALSE(dir.exists(name + ".&&&")) << name;
  }
  EXPECT_EQ(dir.read("t/kept.&&&"), "kept on purpose\n");
  const auto again = run_kelvor({"--recover"}, dir.path());
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.err, "Nothing to recover\n");
  EXPECT_EQ(again.out, "");
}

}  // namespace
}  // namespace kelvor::testing
