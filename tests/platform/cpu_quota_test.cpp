// The processors a process may use: its affinity mask, and the CPU quota of
// its control group read from the texts that Linux gives (v1 and v2, a
// group inside a namespace, hybrid mounts).
#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <string>

#include "platform/posix/cpu_quota.h"
#include "platform/processor_count.h"

namespace kelvor {
namespace {

TEST(CpuQuota, QuotaTextsAsProcessorsRoundedUp) {
  struct quota_case {
    const char* cpu_max;
    std::optional<unsigned> processors;
  };
  const quota_case cases[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2U}, {"150000 100000\n", 2U},
      {"50000 100000", 1U},           {"1 100000", 1U},        {"800000 100000\n", 8U},
      {"0 100000", std::nullopt},     {"", std::nullopt},      {"100000", std::nullopt},
      {"x 100000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpu_max);
    EXPECT_EQ(posix::cpu_max_processors(c.cpu_max), c.processors);
  }
  EXPECT_EQ(posix::cfs_processors("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(posix::cfs_processors("250000\n", "100000\n"), 3U);
  EXPECT_EQ(posix::cfs_processors("100000\n", "0\n"), std::nullopt);
}

TEST(CpuQuota, FindsTheGroupAndItsMount) {
  const std::string mountinfo =
      "25 30 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
      "26 25 0:23 / /sys/fs/cgroup/unified rw,nosuid shared:5 - cgroup2 cgroup2 rw\n"
      "28 25 0:25 / /sys/fs/cgroup/cpuacct rw,nosuid shared:7 - cgroup cgroup rw,cpuacct\n"
      "29 25 0:26 /kubepods /sys/fs/cgroup/cpu rw,nosuid shared:8 - cgroup cgroup rw,cpu\n";
  const auto v2 = posix::find_cgroup_mount(mountinfo, true);
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->directory, "/sys/fs/cgroup/unified");
  EXPECT_EQ(v2->root, "/");
  const auto v1 = posix::find_cgroup_mount(mountinfo, false);
  ASSERT_TRUE(v1) << "cpuacct alone is not the cpu controller";
  EXPECT_EQ(v1->directory, "/sys/fs/cgroup/cpu");
  EXPECT_EQ(v1->root, "/kubepods");
  EXPECT_FALSE(posix::find_cgroup_mount("26 25 0:23 / /x rw - ext4 /dev/sda rw\n", true));

  const std::string cgroup = "4:memory:/m\n3:cpu,cpuacct:/kubepods/pod1\n1:cpuacct:/c\n0::/user.slice/a\n";
  EXPECT_EQ(posix::find_cgroup_path(cgroup, true), "/user.slice/a");
  EXPECT_EQ(posix::find_cgroup_path(cgroup, false), "/kubepods/pod1");
  EXPECT_EQ(posix::find_cgroup_path("2:cpuacct:/c\n", false), std::nullopt);
}

// The calling thread's mask is the one read: held to one processor, the
// process may use one, whatever the machine has.
TEST(ProcessorCount, FollowsTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  std::size_t first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &before)) ++first;
  ASSERT_LT(first, std::size_t{CPU_SETSIZE});
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned held = usable_processors();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(held, 1U);
  EXPECT_GE(usable_processors(), 1U);
  EXPECT_LE(usable_processors(), static_cast<unsigned>(CPU_COUNT(&before)));
}

}  // namespace
}  // namespace kelvor
