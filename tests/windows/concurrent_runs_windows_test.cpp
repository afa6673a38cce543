// Several runs of kelvor.exe at once on one file, and on sibling files that
// share a backup name (a.vyk and a.txt share a.&&&): whatever the order,
// every file ends whole, old or converted, no backup is left behind, and a
// run that meets another's update says it is busy. More trials by hand:
// --gtest_repeat=N.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::process_result;
using testing::run_kelvor;
using testing::temp_dir;

// About 40 KiB of records that the conversion leaves alone but for their
// line ends, distinct per file so that a file tells whose bytes it holds.
std::string contents_of(char tag, const char* line_end) {
  std::string text;
  for (int i = 0; i < 800; ++i) {
    text.push_back('1');
    text.append(std::to_string(i)).append(40, tag).append(line_end);
  }
  return text;
}

struct trial_case {
  const char* label;
  std::vector<std::vector<std::string>> runs;  // the file arguments of each run, started at once
  int trials;
};

class ConcurrentRuns : public ::testing::TestWithParam<trial_case> {};

TEST_P(ConcurrentRuns, NeverLoseAFile) {
  const trial_case& c = GetParam();
  const std::vector<std::string> files{"a.vyk", "a.txt"};
  for (int trial = 0; trial < c.trials; ++trial) {
    temp_dir dir;
    for (const auto& name : files) dir.write(name, contents_of(name[2], "\n"));

    std::vector<process_result> results(c.runs.size());
    std::vector<std::thread> runs;
    for (std::size_t r = 0; r < c.runs.size(); ++r) {
      runs.emplace_back([&, r] {
        std::vector<std::string> arguments{"-q"};
        arguments.insert(arguments.end(), c.runs[r].begin(), c.runs[r].end());
        results[r] = run_kelvor(arguments, dir.path());
      });
    }
    for (auto& run : runs) run.join();

    for (std::size_t r = 0; r < results.size(); ++r) {
      // Updated, busy, or the name was free for a moment while another
      // ran; a run of two files ends with 1 when the first was refused and
      // the second updated.
      const int status = results[r].exit_status;
      const bool refused_then_updated = c.runs[r].size() > 1 && status == 1;
      EXPECT_TRUE(status == 0 || status == 16 || status == 2 || refused_then_updated)
          << "trial " << trial << ": status " << status << "\n" << results[r].err;
    }
    for (const auto& name : files) {
      const bool whole = dir.exists(name) && (dir.read(name) == contents_of(name[2], "\n") ||
                                              dir.read(name) == contents_of(name[2], "\r\n"));
      EXPECT_TRUE(whole) << "trial " << trial << ": " << name << " is lost or partial"
                         << (dir.exists("a.&&&") ? " (a backup is left)" : "");
    }
    EXPECT_FALSE(dir.exists("a.&&&")) << "trial " << trial;
    if (::testing::Test::HasFailure()) return;  // one trial's story is enough
  }
}

const trial_case trial_cases[] = {
    {"FourRunsOnOneFile", {{"a.vyk"}, {"a.vyk"}, {"a.vyk"}, {"a.vyk"}}, 12},
    {"RunsOnSiblings", {{"a.vyk"}, {"a.txt"}, {"a.vyk", "a.txt"}, {"a.txt", "a.vyk"}}, 12},
};

std::string label_of(const ::testing::TestParamInfo<trial_case>& trial) {
  return trial.param.label;
}

INSTANTIATE_TEST_SUITE_P(Trials, ConcurrentRuns, ::testing::ValuesIn(trial_cases), label_of);

}  // namespace
}  // namespace kelvor
