// Faults in the real POSIX code, played beneath it: for as long as it
// lives, a system_call_faults stands between the file code and the system
// call table (platform/posix/system_calls.h), lets every call through to
// what stood there before, and fails, delays or bends the calls its rules
// name. Rules name a kind of call and, where they want, the entry it
// concerns: the last part of a path argument, or the entry a descriptor
// was opened as (a duplicate and a directory stream keep that name).
//
// One at a time; it may stand over (or under) any other override of the
// table, each calling on to what it found. Calls may come from any
// thread; rules are set while no run is going.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/system_calls.h"

namespace kelvor::testing {

enum class system_call {
  open, openat, close, duplicate, read, pread, write, pwrite, flock, close_on_exec,
  descriptor_limit,
  fsync, syncfs, sync_file_range,
  fstat, fstatat, stat, lstat, readlink, fstatfs,
  umask, fchmod, fchown, futimens, fgetxattr, fsetxattr, fremovexattr, flistxattr, acl_get_fd,
  acl_set_fd,
  renameat, renameat2, linkat, unlinkat, unlink, mkstemp,
  fdopendir, readdir, rewinddir, closedir,
  getcwd, geteuid, getpwuid_r, getgrgid_r,
  sched_getaffinity, sysconf,
};

// The calls a rule concerns: one kind, and only those about the entry
// `name` when it is not empty (a rename is about both its names).
struct call_match {
  system_call call;
  std::string name = {};
};

class system_call_faults {
 public:
  system_call_faults();
  ~system_call_faults();
  system_call_faults(const system_call_faults&) = delete;
  system_call_faults& operator=(const system_call_faults&) = delete;

  // The `occurrence`-th matching call from now on (1-based) fails with
  // `error_number`; with `every`, so does each matching call after it. A
  // failing close() closes the descriptor all the same, as a file system
  // does that reports a failed write-back only at the close.
  void fail(const call_match& match, int error_number, int occurrence = 1, bool every = false);

  // Runs `action` just before the `occurrence`-th matching call, which then
  // goes on: another process that creates a name between two calls.
  void before(const call_match& match, std::function<void()> action, int occurrence = 1);

  // Raises `signal_number` in the process just before that call.
  void raise_at(const call_match& match, int signal_number, int occurrence = 1);

  // fstat and fstatat of `name` tell of another device than the real one.
  void report_other_device(const std::string& name);

  // renameat2 with any flag fails with EINVAL, as on a file system that
  // does not pass the flags through.
  void refuse_rename_flags();

  // Calls that cannot fail (umask, geteuid) are counted and pass through
  // whatever a rule says; getpwuid_r and getgrgid_r return the error number
  // of a failing rule, as they return their own.

  // How many matching calls were made since this override began.
  int count(const call_match& match) const;

  // Every call made since this override began, in order: its kind, the
  // entry it concerns, and its descriptor (-1 for a call by name).
  struct event {
    system_call call;
    std::string name;
    int fd;
  };
  std::vector<event> events() const;

  // The table this override stands over (what its calls go on to).
  const posix::system_call_table& below() const { return below_; }

 private:
  struct rule {
    call_match match;
    int occurrence;
    bool every;
    int error_number;              // 0: no failure
    std::function<void()> action;   // run before the call, when set
    int seen = 0;
  };

  // Counts the call and runs the rules: 0 to let it through, or the error
  // number it fails with. Actions run outside the lock.
  int decide(system_call call, std::string_view name, std::string_view other = {}, int fd = -1);
  template <typename Result, typename Call>
  Result through(system_call call, std::string_view name, std::string_view other, Call&& go,
                 int fd = -1, bool acts_before_failing = false);

  std::string name_of(int fd) const;
  void remember(int fd, std::string_view name);
  void forget(int fd);
  bool other_device(std::string_view name) const;

  posix::system_call_table below_;
  mutable std::mutex lock_;
  std::vector<rule> rules_;
  std::map<std::pair<system_call, std::string>, int> counts_;  // every call, by kind and entry
  std::vector<event> events_;
  std::map<int, std::string> names_;              // descriptor -> entry
  std::vector<std::string> other_devices_;
  bool refuse_rename_flags_ = false;

  static system_call_faults* active_;
};

// The last part of a path: what a rule's name is compared with.
std::string_view entry_of(std::string_view path);

}  // namespace kelvor::testing
