// Several whole runs at once on one file and on sibling files that share a
// backup name, with and without one of them killed at a random moment:
// whatever the order, every file keeps a whole copy of its contents, old or
// converted, and a file with permission bits is never a partial one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/background_run.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// About 4 KiB of records, distinct per file so a backup tells whose it is.
std::string contents_of(char tag) {
  std::string text = "* Vyk:2.0\n";
  for (int i = 0; i < 40; ++i) {
    text += cat("1", std::string(1, tag), std::to_string(i), std::string(70, tag), "{.field\n2",
                std::string(20, tag), "\n");
  }
  return text;
}

// Every content a file may hold after up to `runs` updates of it.
std::set<std::string> whole_versions(const std::string& original, int runs) {
  std::set<std::string> versions{original};
  std::string current = original;
  for (int i = 0; i < runs; ++i) versions.insert(current = converted(current));
  return versions;
}

constexpr mode_t file_mode = 0640;

struct file_on_disk {
  bool present = false;
  mode_t mode = 0;
  std::string data;
};

file_on_disk look(const temp_dir& dir, const std::string& name) {
  file_on_disk file;
  struct stat st {};
  if (::lstat((dir / name).c_str(), &st) != 0) return file;
  file.present = true;
  file.mode = st.st_mode & 07777;
  file.data = read_file(dir / name);
  return file;
}

struct trial_case {
  const char* label;
  std::vector<std::vector<std::string>> runs;  // the file arguments of each run, started at once
  bool kill_one;
  int trials;
};

void PrintTo(const trial_case& c, std::ostream* os) { *os << c.label; }

class ConcurrentRuns : public ::testing::TestWithParam<trial_case> {};

// The files of these runs: a.vyk alone, or a.vyk and its sibling a.txt.
std::vector<std::string> files_of(const trial_case& c) {
  std::set<std::string> names;
  for (const auto& run : c.runs) names.insert(run.begin(), run.end());
  return {names.begin(), names.end()};
}

TEST_P(ConcurrentRuns, NeverLoseOrExposeAFile) {
  const trial_case& c = GetParam();
  const std::vector<std::string> files = files_of(c);
  std::vector<std::set<std::string>> versions;
  for (const auto& name : files) {
    versions.push_back(whole_versions(contents_of(name[2]), static_cast<int>(c.runs.size()) + 1));
  }
  std::mt19937 random(20240613);
  std::uniform_int_distribution<int> victim(0, static_cast<int>(c.runs.size()) - 1);
  std::uniform_int_distribution<int> delay_us(0, 2000);

  for (int trial = 0; trial < c.trials; ++trial) {
    temp_dir dir;
    for (const auto& name : files) {
      const auto path = dir.write(name, contents_of(name[2]));
      ::chmod(path.c_str(), file_mode);
    }
    std::vector<pid_t> pids;
    for (const auto& run : c.runs) {
      std::vector<std::string> arguments{"-q"};
      arguments.insert(arguments.end(), run.begin(), run.end());
      pids.push_back(start_kelvor(arguments, dir.path()));
      ASSERT_GT(pids.back(), 0);
    }
    if (c.kill_one) {
      ::usleep(static_cast<useconds_t>(delay_us(random)));
      ::kill(pids[static_cast<std::size_t>(victim(random))], SIGKILL);
    }
    for (std::size_t r = 0; r < pids.size(); ++r) {
      const ending end = wait_for(pids[r]);
      if (end.signal == SIGKILL && c.kill_one) continue;
      // Updated, busy, or the name was free for a moment while another ran;
      // after a kill also a refusal of the half-written file (13) or of the
      // backup that is its only whole copy (17). A run of two files ends
      // with 1 when the first was refused and the second updated.
      const int status = end.exit_status;
      const bool after_kill = c.kill_one && (status == 13 || status == 17);
      const bool refused_then_updated = c.runs[r].size() > 1 && status == 1;
      EXPECT_TRUE(status == 0 || status == 16 || status == 2 || after_kill || refused_then_updated)
          << "trial " << trial << ": status " << status << " signal " << end.signal;
    }
    // Once every run has ended, a run over each file again must not take
    // away the whole copy that a killed run left.
    if (c.kill_one) {
      for (const auto& name : files) wait_for(start_kelvor({"-q", name}, dir.path()));
    }

    const file_on_disk backup = look(dir, "a.&&&");
    for (std::size_t i = 0; i < files.size(); ++i) {
      const file_on_disk file = look(dir, files[i]);
      const bool file_whole = file.present && file.mode != 0 && versions[i].count(file.data) != 0;
      if (file.present && file.mode != 0) {
        EXPECT_TRUE(file_whole) << "trial " << trial << ": " << files[i] << " is partial";
        EXPECT_EQ(file.mode, file_mode) << "trial " << trial << ": " << files[i];
      }
      if (!file_whole) {
        // Only a kill may leave it so, and then its backup holds it whole.
        EXPECT_TRUE(c.kill_one && backup.present && versions[i].count(backup.data) != 0)
            << "trial " << trial << ": " << files[i] << " is lost";
      }
    }
    if (!c.kill_one) {
      EXPECT_FALSE(backup.present) << "trial " << trial;
    }
    if (::testing::Test::HasFailure()) return;  // one trial's story is enough
  }
}

const trial_case trial_cases[] = {
    {"three runs on one file", {{"a.vyk"}, {"a.vyk"}, {"a.vyk"}}, false, 150},
    {"runs on siblings", {{"a.vyk"}, {"a.txt"}, {"a.vyk", "a.txt"}}, false, 100},
    {"three runs on one file, one killed", {{"a.vyk"}, {"a.vyk"}, {"a.vyk"}}, true, 100},
    {"runs on siblings, one killed", {{"a.vyk"}, {"a.txt"}, {"a.txt", "a.vyk"}}, true, 100},
};

INSTANTIATE_TEST_SUITE_P(Trials, ConcurrentRuns, ::testing::ValuesIn(trial_cases), by_label());

// A run of many files, flushed in batches, killed at a random moment: every
// file is whole (old or converted, with its bits) or its old bytes wait
// whole in its backup beside a file without bits or none; and a run over
// them all afterwards takes none of those backups away.
TEST(KilledBatchRun, LeavesEveryFileWholeOrInItsBackup) {
  constexpr int files = 300;
  constexpr int trials = 12;
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (int i = 0; i < files; ++i) {
    names.push_back(cat("f", std::to_string(1000 + i), ".vyk"));
    texts.push_back(cat(contents_of(static_cast<char>('a' + i % 26)), names.back(), "\n"));
  }
  std::mt19937 random(20261224);
  std::uniform_int_distribution<int> delay_us(0, 40000);

  auto check = [&](const temp_dir& dir, int trial, const char* when) {
    for (int i = 0; i < files; ++i) {
      const file_on_disk file = look(dir, names[static_cast<std::size_t>(i)]);
      const std::string& old_text = texts[static_cast<std::size_t>(i)];
      const bool whole = file.present && file.mode == file_mode &&
                         (file.data == old_text || file.data == converted(old_text));
      if (whole) continue;
      const file_on_disk backup = look(dir, cat(names[static_cast<std::size_t>(i)].substr(0, 5), ".&&&"));
      EXPECT_TRUE(backup.present && backup.data == old_text && (!file.present || file.mode == 0))
          << "trial " << trial << " " << when << ": " << names[static_cast<std::size_t>(i)]
          << " is lost";
    }
  };

  for (int trial = 0; trial < trials; ++trial) {
    temp_dir dir;
    for (int i = 0; i < files; ++i) {
      const auto path = dir.write(names[static_cast<std::size_t>(i)], texts[static_cast<std::size_t>(i)]);
      ::chmod(path.c_str(), file_mode);
    }
    std::vector<std::string> arguments{"-q"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const pid_t pid = start_kelvor(arguments, dir.path());
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, SIGKILL);
    wait_for(pid);
    check(dir, trial, "after the kill");
    wait_for(start_kelvor(arguments, dir.path()));
    check(dir, trial, "after the next run");
    if (::testing::Test::HasFailure()) return;  // one trial's story is enough
  }
}

}  // namespace
}  // namespace kelvor::testing
