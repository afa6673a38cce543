// The CPU quota of the process's control group (Linux): cgroup v2's
// cpu.max, v1's cpu.cfs_quota_us over cpu.cfs_period_us, on the group and
// every group above it up to the mount point; the smallest counts. A quota
// is given in processors rounded up: 1.5 processors let a second thread
// run half the time, which still helps it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvor::posix {

// The quota as processors; nothing when none is set or the text is not one.
// v2: "max 100000" (none) or "150000 100000".
std::optional<unsigned> cpu_max_processors(std::string_view cpu_max) noexcept;
// v1: the two files' texts; a quota of -1 is none.
std::optional<unsigned> cfs_processors(std::string_view quota, std::string_view period) noexcept;

// Where a group's files are, as the process sees them.
struct cgroup_mount {
  std::string directory;  // the mount point
  std::string root;       // the group that the mount shows at its top
};

// From /proc/self/mountinfo's text: the cgroup2 mount, or the v1 mount of
// the "cpu" controller.
std::optional<cgroup_mount> find_cgroup_mount(std::string_view mountinfo, bool version2);
// From /proc/self/cgroup's text: the process's group for v2 ("0::/path")
// or for v1's "cpu" controller.
std::optional<std::string> find_cgroup_path(std::string_view cgroup, bool version2);

// The smallest quota on the group and the groups above it, read from the
// system; nothing when none is set or none can be read.
std::optional<unsigned> cgroup_cpu_quota();

}  // namespace kelvor::posix
