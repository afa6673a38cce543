// What the file system tells of a file: its size, permission bits, times,
// owner and identity, and the error number of a file that another run holds.
#pragma once

#include <cstdint>

namespace kelvor {

struct file_time {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0 where the platform keeps whole seconds only
  friend bool operator==(const file_time&, const file_time&) = default;
};

// Which file a status belongs to, whatever name it has now: device and
// inode on POSIX. Zero where the platform cannot tell.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

struct file_status {
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
  bool regular = false;
  file_time access_time;
  file_time modification_time;
  std::uint32_t owner = 0;  // 0 where the platform has no owners
  std::uint32_t group = 0;
  file_identity identity;
};

// What a run needs of a file: `read` for the runs that change nothing.
enum class access_need { read, write, read_write };

// A file without any write permission bit is read-only to every user, the
// superuser included, whatever the system's own access check grants: the
// tool's users make a file read-only so.
constexpr bool read_only_for_everyone(std::uint32_t mode) { return (mode & 0222) == 0; }

// The error number of a file that another run is updating, or whose name no
// longer leads to the file that was opened: EBUSY (16) on every platform.
inline constexpr int busy_error = 16;

}  // namespace kelvor
