// The processors a run may use, on a machine played beneath the real code:
// the affinity mask and the control groups' quota files come through the
// system call table from a temporary directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/posix/system_calls.h"
#include "platform/processor_count.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

// The process's files under /proc/self and /sys/fs/cgroup are read from
// `root` instead, and the affinity mask holds `processors`.
class played_machine {
 public:
  played_machine(const std::filesystem::path& root, int processors) {
    // The replacement functions read these statics, so they are set before the table points at
    // them.
    root_ = root.string();
    processors_ = processors;
    posix::system_calls.open = open_played;
    posix::system_calls.sched_getaffinity = affinity;
  }
  // Puts the whole table back, so later tests in the same process reach the real calls again.
  ~played_machine() { posix::system_calls = saved_; }
  played_machine(const played_machine&) = delete;
  played_machine& operator=(const played_machine&) = delete;

 private:
  // The absolute path is appended to the root as it stands, so "/proc/self/cgroup" becomes root +
  // "/proc/self/cgroup". Other paths go to the real open unchanged.
  static int open_played(const char* path, int flags, mode_t bits) {
    const std::string_view wanted = path;
    if (wanted.starts_with("/proc/self/") || wanted.starts_with("/sys/fs/cgroup")) {
      return ::open((root_ + path).c_str(), flags, bits);
    }
    return ::open(path, flags, bits);
  }
  static int affinity(pid_t, std::size_t size, cpu_set_t* set) {
    // Clears all `size` bytes first, as the caller's set may hold anything; then processors 0 to
    // processors_ - 1 are set, and 0 reports success.
    CPU_ZERO_S(size, set);
    for (int cpu = 0; cpu < processors_; ++cpu) CPU_SET_S(static_cast<std::size_t>(cpu), size, set);
    return 0;
  }

  // Initialized before the constructor's body runs, so it holds the table as it was before the
  // replacements.
  posix::system_call_table saved_ = posix::system_calls;
  // Static because the replacements have no object to read from; two machines alive at once would
  // therefore share one root and one mask.
  static inline std::string root_;
  static inline int processors_ = 1;
};

struct machine_case {
  const char* label;
  int affinity;
  bool version2;
  // An empty group name stands for the mount's top directory.
  std::vector<std::pair<std::string, std::string>> quotas;  // group -> quota text
  unsigned expected;
};

void PrintTo(const machine_case& c, std::ostream* os) { *os << c.label; }

class UsableProcessors : public ::testing::TestWithParam<machine_case> {};

TEST_P(UsableProcessors, AreTheFewestOfTheMaskAndEveryQuotaAbove) {
  const machine_case& c = GetParam();
  temp_dir root;
  const std::string mount = c.version2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpu";
  root.write("proc/self/mountinfo",
             c.version2 ? "35 30 0:30 / " + mount + " rw,nosuid - cgroup2 cgroup2 rw\n"
                        : "36 30 0:31 / " + mount + " rw - cgroup cgroup rw,cpu,cpuacct\n");
  root.write("proc/self/cgroup", c.version2 ? "0::/a/b\n" : "4:cpu,cpuacct:/a/b\n");
  // Gives the process's own group a directory whichever groups the case lists; substr(1) drops the
  // leading slash to make the path relative to the root.
  root.write(mount.substr(1) + "/a/b/.keep", "");
  for (const auto& [group, quota] : c.quotas) {
    const std::string at = mount.substr(1) + group;
    if (c.version2) {
      root.write(at + "/cpu.max", quota);
    } else {
      root.write(at + "/cpu.cfs_quota_us", quota);
      // With the period fixed at 100000, a version 1 quota of 200000 is two processors, and -1
      // sets no limit.
      root.write(at + "/cpu.cfs_period_us", "100000\n");
    }
  }
  // Declared after `root`, so the real calls are back before the directory's object is destroyed.
  const played_machine machine(root.path(), c.affinity);
  EXPECT_EQ(usable_processors(), c.expected);
}

// A quota divided by its period is rounded up: 150000 / 100000 is 1.5, so 2 is expected. With
// quotas of 5 and 4 on the way up and a mask of 8, the smallest, 4, wins.
INSTANTIATE_TEST_SUITE_P(
    Machines, UsableProcessors,
    ::testing::Values(
        machine_case{"no quota", 6, true, {{"/a/b", "max 100000\n"}}, 6},
        machine_case{"a quota below the mask", 8, true, {{"/a/b", "200000 100000\n"}}, 2},
        machine_case{"a mask below the quota", 3, true, {{"/a/b", "800000 100000\n"}}, 3},
        machine_case{"part of a processor counts whole", 8, true, {{"/a/b", "150000 100000\n"}}, 2},
        machine_case{"the parent's quota", 8, true,
                     {{"/a/b", "max 100000\n"}, {"/a", "300000 100000\n"}}, 3},
        machine_case{"the smallest on the way up", 8, true,
                     {{"/a/b", "500000 100000\n"}, {"/a", "400000 100000\n"}, {"", "max 100000\n"}},
                     4},
        machine_case{"version 1, the parent's quota", 8, false,
                     {{"/a/b", "-1\n"}, {"/a", "200000\n"}}, 2},
        machine_case{"version 1, a mask below the quota", 2, false, {{"/a/b", "500000\n"}}, 2}),
    by_label{});

}  // namespace
}  // namespace kelvor::testing
