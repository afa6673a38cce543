/*
 * Works out how many processors the process's control group may use. The two /proc/self texts are
 * read once and searched for each cgroup version: one gives the mount, the other the group's path,
 * and together they name the directory where a walk up to the mount point begins. An empty
 * optional means "no limit known" throughout, so an unreadable file or odd text drops out of the
 * minimum instead of failing the whole query.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/posix/cpu_quota.h"
#include "platform/posix/system_calls.h"

namespace kelvor::posix {

namespace {

std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::optional<std::int64_t> number(std::string_view text) noexcept {
  text = trimmed(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits with at most a leading minus: "max" or "100 x" gives nothing,
  // while "-1" parses and is left for as_processors to turn down.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<unsigned> as_processors(std::int64_t quota, std::int64_t period) noexcept {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Rounds up without adding period - 1 to quota, which could overflow: 150000 over 100000 is 1
  // plus 1 for the remainder, so 2; 200000 over 100000 stays 2.
  const std::int64_t processors = quota / period + (quota % period != 0 ? 1 : 0);
  // The cap of 1048576 keeps a huge quota from being cut to a wrong small number by the cast.
  return static_cast<unsigned>(std::min<std::int64_t>(processors, 1 << 20));
}

// The words of `text` split at `separator`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    // With no separator left, at is npos and substr takes the whole rest. There is always at least
    // one part, and adjacent separators give empty ones. The parts are views into the caller's
    // text.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Compares whole words, so "cpu" is found in "cpu,cpuacct" but not in "cpuacct,cpuset".
bool has_word(std::string_view list, std::string_view word) {
  const auto words = split(list, ',');
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Closes the descriptor however the read ends, a failed allocation included.
struct closed_at_end {
  int fd;
  ~closed_at_end() { system_calls.close(fd); }
};

std::optional<std::string> file_text(const std::string& path) {
  const int fd = system_calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const closed_at_end owner{fd};
  std::string text;
  char block[4096];
  // Reads until read returns 0 rather than asking for a size first, since files under /proc report
  // a size of 0. A failed read discards what came before it.
  for (;;) {
    const ssize_t n = system_calls.read(fd, block, sizeof block);
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(block, static_cast<std::size_t>(n));
  }
}

std::optional<unsigned> quota_in(const std::string& directory, bool version2) {
  if (version2) {
    const auto cpu_max = file_text(directory + "/cpu.max");
    return cpu_max ? cpu_max_processors(*cpu_max) : std::nullopt;
  }
  const auto quota = file_text(directory + "/cpu.cfs_quota_us");
  const auto period = file_text(directory + "/cpu.cfs_period_us");
  return quota && period ? cfs_processors(*quota, *period) : std::nullopt;
}

// An empty side means no limit, not zero, so the other side wins.
std::optional<unsigned> smaller(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<unsigned> quota_of_version(std::string_view mountinfo, std::string_view cgroup,
                                         bool version2) {
  const auto mount = find_cgroup_mount(mountinfo, version2);
  const auto path = find_cgroup_path(cgroup, version2);
  if (!mount || !path) return std::nullopt;
  // Inside a namespace the group may lie outside what the mount shows: then
  // only the mount's top is the process's to read.
  std::string below;
  // Turns the group's path into one relative to the mount point. With root "/docker", the path
  // "/docker/x" gives "/x"; "/dockerx" is refused by the '/' check and leaves below empty.
  if (mount->root == "/") {
    below = *path == "/" ? std::string() : *path;
  } else if (path->starts_with(mount->root) &&
             (path->size() == mount->root.size() || (*path)[mount->root.size()] == '/')) {
    below = path->substr(mount->root.size());
  }
  std::optional<unsigned> least;
  // Climbs one group per round: for "/a/b" it reads the mount's "/a/b", then "/a", then the mount
  // point itself with below empty, and stops there.
  for (;;) {
    least = smaller(least, quota_in(mount->directory + below, version2));
    const std::size_t parent = below.rfind('/');
    if (below.empty() || parent == std::string::npos) return least;
    below.resize(parent);
  }
}

}  // namespace

std::optional<unsigned> cpu_max_processors(std::string_view cpu_max) noexcept {
  const std::string_view text = trimmed(cpu_max);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = number(text.substr(0, space));
  const auto period = number(text.substr(space + 1));
  if (!quota || !period) return std::nullopt;  // "max": no quota
  return as_processors(*quota, *period);
}

std::optional<unsigned> cfs_processors(std::string_view quota, std::string_view period) noexcept {
  const auto q = number(quota);
  const auto p = number(period);
  if (!q || !p) return std::nullopt;
  return as_processors(*q, *p);
}

std::optional<cgroup_mount> find_cgroup_mount(std::string_view mountinfo, bool version2) {
  for (const std::string_view line : split(mountinfo, '\n')) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::size_t dash = line.find(" - ");
    // The number of optional fields varies, so the fields after the dash are counted from it and
    // not from the start of the line.
    if (dash == std::string_view::npos) continue;
    const auto fields = split(line.substr(0, dash), ' ');
    const auto tail = split(line.substr(dash + 3), ' ');
    if (fields.size() < 5 || tail.size() < 3) continue;
    const bool wanted = version2 ? tail[0] == "cgroup2"
                                 : tail[0] == "cgroup" && has_word(tail[2], "cpu");
    if (wanted) return cgroup_mount{std::string(fields[4]), std::string(fields[3])};
  }
  return std::nullopt;
}

std::optional<std::string> find_cgroup_path(std::string_view cgroup, bool version2) {
  for (const std::string_view line : split(cgroup, '\n')) {
    // hierarchy-id:controllers:path
    const std::size_t first = line.find(':');
    // An npos first is passed on as second, so a line without two colons is skipped by one test.
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool wanted = version2 ? line.substr(0, first) == "0" && controllers.empty()
                                 : has_word(controllers, "cpu");
    // Takes everything after the second colon, so a path that itself holds colons stays whole.
    if (wanted) return std::string(line.substr(second + 1));
  }
  return std::nullopt;
}

std::optional<unsigned> cgroup_cpu_quota() {
  const auto mountinfo = file_text("/proc/self/mountinfo");
  const auto cgroup = file_text("/proc/self/cgroup");
  if (!mountinfo || !cgroup) return std::nullopt;
  // Both versions may be mounted at once, so both are asked and the tighter quota counts.
  return smaller(quota_of_version(*mountinfo, *cgroup, true),
                 quota_of_version(*mountinfo, *cgroup, false));
}

}  // namespace kelvor::posix
