/*
 * Wraps the calls of the shared system call table so that a test can make a chosen one fail, run
 * an action just before it, or read afterwards which calls were made. Most hooks go through
 * through(), which asks decide() for an error number and forwards to the saved table below_ when
 * there is none. Rules select calls by the last part of a path; for calls that take only a
 * descriptor, names_ supplies the name given at its opening. The hooks reach the object through
 * active_, so one object is in force at a time, and rules must be set before the calls they
 * concern.
 */
#include "support/system_call_faults.h"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <type_traits>
#include <utility>

namespace kelvor::testing {

namespace {

// Gives the failure value that fits the wrapped call: null for those that return a pointer, such
// as fdopendir or getcwd, and -1 for the rest. The caller sets errno.
template <typename Result>
Result failure() {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return static_cast<Result>(-1);
  }
}

bool matches(const call_match& match, system_call call, std::string_view name,
             std::string_view other) {
  if (match.call != call) return false;
  // A match without a name takes every call of its kind. Otherwise either name will do, so a rule
  // for "b" catches a rename from "a" to "b" as well as one from "b" to "a".
  return match.name.empty() || match.name == name || match.name == other;
}

}  // namespace

system_call_faults* system_call_faults::active_ = nullptr;

// Trailing slashes are dropped first, so "a/b/" gives "b" just as "a/b" does, while "/" gives an
// empty name. The result is a view into path and lives no longer than it.
std::string_view entry_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Records one call and tells how it should end: 0 lets it proceed, anything else is the error to
// report. The counts and events include calls that are then made to fail.
int system_call_faults::decide(system_call call, std::string_view name, std::string_view other,
                               int fd) {
  std::vector<std::function<void()>> actions;
  int error_number = 0;
  {
    const std::lock_guard guard(lock_);
    // The empty name holds the total for this kind of call, which count() returns for a match
    // without a name.
    ++counts_[{call, std::string()}];
    events_.push_back({call, std::string(name), fd});
    if (!name.empty()) ++counts_[{call, std::string(name)}];
    // A rename between directories that keeps the name, such as d/x to e/x, counts once for x and
    // not twice.
    if (!other.empty() && other != name) ++counts_[{call, std::string(other)}];
    for (rule& r : rules_) {
      if (!matches(r.match, call, name, other)) continue;
      // Each rule counts its own matches, also when an earlier rule has already chosen an error
      // for this call.
      ++r.seen;
      // With occurrence 2 the first match passes and the second fires; the third fires only if
      // every is set.
      if (r.seen != r.occurrence && !(r.every && r.seen > r.occurrence)) continue;
      if (r.action) actions.push_back(r.action);
      // The first rule in the order of setting that carries an error decides; the actions of all
      // rules that fire are still run.
      if (r.error_number != 0 && error_number == 0) error_number = r.error_number;
    }
  }
  // Run after lock_ is released, because an action may itself make calls through the table, and
  // those come back here and take the lock.
  for (const auto& action : actions) action();
  return error_number;
}

template <typename Result, typename Call>
Result system_call_faults::through(system_call call, std::string_view name, std::string_view other,
                                   Call&& go, int fd, bool acts_before_failing) {
  const int error_number = decide(call, name, other, fd);
  if (error_number == 0) return go();
  // For calls that release something even when they report an error, such as close: the descriptor
  // is really gone, so the failure leaks nothing. errno is set afterwards, since the real call may
  // change it.
  if (acts_before_failing) (void)go();
  errno = error_number;
  return failure<Result>();
}

// Returns a copy, so the name stays valid after the lock is released even if the descriptor is
// forgotten meanwhile. An unknown descriptor gives an empty name, which only rules without a name
// can match.
std::string system_call_faults::name_of(int fd) const {
  const std::lock_guard guard(lock_);
  const auto found = names_.find(fd);
  return found == names_.end() ? std::string() : found->second;
}

void system_call_faults::remember(int fd, std::string_view name) {
  // Lets the open hooks pass on their result unchecked: a failed open has no descriptor to name.
  if (fd < 0) return;
  const std::lock_guard guard(lock_);
  names_[fd] = std::string(name);
}

void system_call_faults::forget(int fd) {
  const std::lock_guard guard(lock_);
  names_.erase(fd);
}

bool system_call_faults::other_device(std::string_view name) const {
  const std::lock_guard guard(lock_);
  for (const auto& other : other_devices_) {
    if (other == name) return true;
  }
  return false;
}

// Adds to rules_ without taking lock_, unlike decide(), so rules belong in the setup, before other
// threads make calls.
void system_call_faults::fail(const call_match& match, int error_number, int occurrence,
                              bool every) {
  rules_.push_back({match, occurrence, every, error_number, nullptr});
}

void system_call_faults::before(const call_match& match, std::function<void()> action,
                                int occurrence) {
  // The error number 0 makes the rule act without failing the call, which goes on once the action
  // returns.
  rules_.push_back({match, occurrence, false, 0, std::move(action)});
}

void system_call_faults::raise_at(const call_match& match, int signal_number, int occurrence) {
  // raise() returns only after a handler for the signal has run, so the handler's effect is in
  // place before the chosen call is made.
  before(
      match, [signal_number] { ::raise(signal_number); }, occurrence);
}

void system_call_faults::report_other_device(const std::string& name) {
  other_devices_.push_back(name);
}

void system_call_faults::refuse_rename_flags() { refuse_rename_flags_ = true; }

int system_call_faults::count(const call_match& match) const {
  const std::lock_guard guard(lock_);
  const auto found = counts_.find({match.call, match.name});
  return found == counts_.end() ? 0 : found->second;
}

std::vector<system_call_faults::event> system_call_faults::events() const {
  const std::lock_guard guard(lock_);
  return events_;
}

// Saves the table that stands at this moment, which may already hold the hooks of another layer.
// Such layers must therefore be taken down in reverse order, or the destructor of one would put
// back hooks of another that is gone.
system_call_faults::system_call_faults() : below_(posix::system_calls) {
  active_ = this;
  using sc = system_call;
  posix::system_call_table& t = posix::system_calls;
  t.open = [](const char* path, int flags, mode_t bits) {
    auto& s = *active_;
    // Only the last part of the path is kept, so files of the same name in different directories
    // are not told apart by rules or counts.
    const int fd = s.through<int>(sc::open, entry_of(path), {},
                                  [&] { return s.below_.open(path, flags, bits); });
    s.remember(fd, entry_of(path));
    return fd;
  };
  t.openat = [](int dir_fd, const char* path, int flags, mode_t bits) {
    auto& s = *active_;
    const int fd = s.through<int>(sc::openat, entry_of(path), {},
                                  [&] { return s.below_.openat(dir_fd, path, flags, bits); });
    s.remember(fd, entry_of(path));
    return fd;
  };
  t.close = [](int fd) {
    auto& s = *active_;
    // The name is fetched before it is forgotten, so that rules can still match the close. It is
    // forgotten before the descriptor is closed, as another thread may then be given the same
    // number and remember a new name for it.
    const std::string name = s.name_of(fd);
    s.forget(fd);
    return s.through<int>(
        sc::close, name, {}, [&] { return s.below_.close(fd); }, fd, true);
  };
  t.duplicate = [](int fd) {
    auto& s = *active_;
    const std::string name = s.name_of(fd);
    const int copy = s.through<int>(
        sc::duplicate, name, {}, [&] { return s.below_.duplicate(fd); }, fd);
    // The copy takes over the name, so rules for the file also reach calls made through the
    // duplicate.
    s.remember(copy, name);
    return copy;
  };
  t.read = [](int fd, void* buffer, std::size_t size) {
    auto& s = *active_;
    // The string from name_of() is a temporary that lasts until the whole return expression is
    // done, long enough for the view that through() receives.
    return s.through<ssize_t>(
        sc::read, s.name_of(fd), {}, [&] { return s.below_.read(fd, buffer, size); }, fd);
  };
  t.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
    auto& s = *active_;
    return s.through<ssize_t>(
        sc::pread, s.name_of(fd), {}, [&] { return s.below_.pread(fd, buffer, size, offset); }, fd);
  };
  t.write = [](int fd, const void* buffer, std::size_t size) {
    auto& s = *active_;
    return s.through<ssize_t>(
        sc::write, s.name_of(fd), {}, [&] { return s.below_.write(fd, buffer, size); }, fd);
  };
  t.pwrite = [](int fd, const void* buffer, std::size_t size, off_t offset) {
    auto& s = *active_;
    return s.through<ssize_t>(
        sc::pwrite, s.name_of(fd), {}, [&] { return s.below_.pwrite(fd, buffer, size, offset); },
        fd);
  };
  t.flock = [](int fd, int operation) {
    auto& s = *active_;
    return s.through<int>(
        sc::flock, s.name_of(fd), {}, [&] { return s.below_.flock(fd, operation); }, fd);
  };
  t.close_on_exec = [](int fd) {
    auto& s = *active_;
    return s.through<int>(
        sc::close_on_exec, s.name_of(fd), {}, [&] { return s.below_.close_on_exec(fd); }, fd);
  };
  t.descriptor_limit = [](struct rlimit* out) {
    auto& s = *active_;
    return s.through<int>(sc::descriptor_limit, {}, {},
                          [&] { return s.below_.descriptor_limit(out); });
  };
  t.fsync = [](int fd) {
    auto& s = *active_;
    return s.through<int>(
        sc::fsync, s.name_of(fd), {}, [&] { return s.below_.fsync(fd); }, fd);
  };
  t.syncfs = [](int fd) {
    auto& s = *active_;
    return s.through<int>(
        sc::syncfs, s.name_of(fd), {}, [&] { return s.below_.syncfs(fd); }, fd);
  };
  t.sync_file_range = [](int fd, off_t offset, off_t size, unsigned int flags) {
    auto& s = *active_;
    return s.through<int>(
        sc::sync_file_range, s.name_of(fd), {},
        [&] { return s.below_.sync_file_range(fd, offset, size, flags); }, fd);
  };
  t.fstat = [](int fd, struct stat* out) {
    auto& s = *active_;
    const std::string name = s.name_of(fd);
    const int result = s.through<int>(
        sc::fstat, name, {}, [&] { return s.below_.fstat(fd, out); }, fd);
    // Adding one makes the device differ from the real one, so the file appears to lie on another
    // file system. The name is the one from the opening: a later rename does not change it.
    if (result == 0 && s.other_device(name)) ++out->st_dev;
    return result;
  };
  t.fstatat = [](int dir_fd, const char* path, struct stat* out, int flags) {
    auto& s = *active_;
    const int result = s.through<int>(sc::fstatat, entry_of(path), {},
                                      [&] { return s.below_.fstatat(dir_fd, path, out, flags); });
    if (result == 0 && s.other_device(entry_of(path))) ++out->st_dev;
    return result;
  };
  t.stat = [](const char* path, struct stat* out) {
    auto& s = *active_;
    const int result =
        s.through<int>(sc::stat, entry_of(path), {}, [&] { return s.below_.stat(path, out); });
    if (result == 0 && s.other_device(entry_of(path))) ++out->st_dev;
    return result;
  };
  t.lstat = [](const char* path, struct stat* out) {
    auto& s = *active_;
    return s.through<int>(sc::lstat, entry_of(path), {}, [&] { return s.below_.lstat(path, out); });
  };
  t.readlink = [](const char* path, char* buffer, std::size_t size) {
    auto& s = *active_;
    return s.through<ssize_t>(sc::readlink, entry_of(path), {},
                              [&] { return s.below_.readlink(path, buffer, size); });
  };
  t.fstatfs = [](int fd, struct statfs* out) {
    auto& s = *active_;
    return s.through<int>(
        sc::fstatfs, s.name_of(fd), {}, [&] { return s.below_.fstatfs(fd, out); }, fd);
  };
  t.umask = [](mode_t mask) {
    auto& s = *active_;
    (void)s.decide(sc::umask, {});
    // umask cannot fail, so an error number from a rule is dropped here; counting and actions
    // still work. The hooks of rewinddir and geteuid do the same.
    return s.below_.umask(mask);
  };
  t.fchmod = [](int fd, mode_t bits) {
    auto& s = *active_;
    return s.through<int>(
        sc::fchmod, s.name_of(fd), {}, [&] { return s.below_.fchmod(fd, bits); }, fd);
  };
  t.fchown = [](int fd, uid_t owner, gid_t group) {
    auto& s = *active_;
    return s.through<int>(
        sc::fchown, s.name_of(fd), {}, [&] { return s.below_.fchown(fd, owner, group); }, fd);
  };
  t.futimens = [](int fd, const struct timespec times[2]) {
    auto& s = *active_;
    return s.through<int>(
        sc::futimens, s.name_of(fd), {}, [&] { return s.below_.futimens(fd, times); }, fd);
  };
  t.fgetxattr = [](int fd, const char* name, void* value, std::size_t size) {
    auto& s = *active_;
    return s.through<ssize_t>(
        sc::fgetxattr, s.name_of(fd), {}, [&] { return s.below_.fgetxattr(fd, name, value, size); },
        fd);
  };
  t.fsetxattr = [](int fd, const char* name, const void* value, std::size_t size, int flags) {
    auto& s = *active_;
    return s.through<int>(
        sc::fsetxattr, s.name_of(fd), {},
        [&] { return s.below_.fsetxattr(fd, name, value, size, flags); }, fd);
  };
  t.fremovexattr = [](int fd, const char* name) {
    auto& s = *active_;
    return s.through<int>(
        sc::fremovexattr, s.name_of(fd), {}, [&] { return s.below_.fremovexattr(fd, name); }, fd);
  };
  t.flistxattr = [](int fd, char* names, std::size_t size) {
    auto& s = *active_;
    return s.through<ssize_t>(
        sc::flistxattr, s.name_of(fd), {}, [&] { return s.below_.flistxattr(fd, names, size); },
        fd);
  };
  t.acl_get_fd = [](int fd) {
    auto& s = *active_;
    return s.through<acl_t>(
        sc::acl_get_fd, s.name_of(fd), {}, [&] { return s.below_.acl_get_fd(fd); }, fd);
  };
  t.acl_set_fd = [](int fd, acl_t acl) {
    auto& s = *active_;
    return s.through<int>(
        sc::acl_set_fd, s.name_of(fd), {}, [&] { return s.below_.acl_set_fd(fd, acl); }, fd);
  };
  t.renameat = [](int from_dir, const char* from, int to_dir, const char* to) {
    auto& s = *active_;
    return s.through<int>(sc::renameat, entry_of(from), entry_of(to),
                          [&] { return s.below_.renameat(from_dir, from, to_dir, to); });
  };
  t.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    auto& s = *active_;
    return s.through<int>(sc::renameat2, entry_of(from), entry_of(to), [&] {
      // Answers as a file system that does not support the flags would, while a call with flags 0
      // goes through. A rule that fails the call is decided earlier and takes precedence over
      // this.
      if (s.refuse_rename_flags_ && flags != 0) {
        errno = EINVAL;
        return -1;
      }
      return s.below_.renameat2(from_dir, from, to_dir, to, flags);
    });
  };
  t.linkat = [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
    auto& s = *active_;
    return s.through<int>(sc::linkat, entry_of(from), entry_of(to),
                          [&] { return s.below_.linkat(from_dir, from, to_dir, to, flags); });
  };
  t.unlinkat = [](int dir_fd, const char* path, int flags) {
    auto& s = *active_;
    return s.through<int>(sc::unlinkat, entry_of(path), {},
                          [&] { return s.below_.unlinkat(dir_fd, path, flags); });
  };
  t.unlink = [](const char* path) {
    auto& s = *active_;
    return s.through<int>(sc::unlink, entry_of(path), {}, [&] { return s.below_.unlink(path); });
  };
  t.mkstemp = [](char* name_template) {
    auto& s = *active_;
    // The name does not exist before the call fills in the template, so only rules without a name
    // can match.
    return s.through<int>(sc::mkstemp, {}, {}, [&] { return s.below_.mkstemp(name_template); });
  };
  t.fdopendir = [](int fd) {
    auto& s = *active_;
    return s.through<DIR*>(
        sc::fdopendir, s.name_of(fd), {}, [&] { return s.below_.fdopendir(fd); }, fd);
  };
  t.readdir = [](DIR* dir) {
    auto& s = *active_;
    // The stream uses the descriptor given to fdopendir, so the name from its opening is still
    // found. A failure returns null like the end of the directory; a caller tells them apart by
    // errno, which through() sets.
    return s.through<struct dirent*>(sc::readdir, s.name_of(::dirfd(dir)), {},
                                     [&] { return s.below_.readdir(dir); });
  };
  t.rewinddir = [](DIR* dir) {
    auto& s = *active_;
    (void)s.decide(sc::rewinddir, s.name_of(::dirfd(dir)));
    s.below_.rewinddir(dir);
  };
  t.closedir = [](DIR* dir) {
    auto& s = *active_;
    // Number and name are taken first, because the stream cannot be asked once it is closed.
    const int fd = ::dirfd(dir);
    const std::string name = s.name_of(fd);
    s.forget(fd);
    return s.through<int>(
        sc::closedir, name, {}, [&] { return s.below_.closedir(dir); }, fd, true);
  };
  t.getcwd = [](char* buffer, std::size_t size) {
    auto& s = *active_;
    return s.through<char*>(sc::getcwd, {}, {}, [&] { return s.below_.getcwd(buffer, size); });
  };
  t.geteuid = [] {
    auto& s = *active_;
    (void)s.decide(sc::geteuid, {});
    return s.below_.geteuid();
  };
  t.getpwuid_r = [](uid_t user, struct passwd* entry, char* buffer, std::size_t size,
                    struct passwd** found) {
    auto& s = *active_;
    // This call returns its error number instead of setting errno, so it cannot use through(). The
    // result pointer is nulled as well, the way the real call reports that no entry was obtained.
    if (const int error_number = s.decide(sc::getpwuid_r, {}); error_number != 0) {
      *found = nullptr;
      return error_number;
    }
    return s.below_.getpwuid_r(user, entry, buffer, size, found);
  };
  t.getgrgid_r = [](gid_t group, struct group* entry, char* buffer, std::size_t size,
                    struct group** found) {
    auto& s = *active_;
    if (const int error_number = s.decide(sc::getgrgid_r, {}); error_number != 0) {
      *found = nullptr;
      return error_number;
    }
    return s.below_.getgrgid_r(group, entry, buffer, size, found);
  };
  t.sched_getaffinity = [](pid_t pid, std::size_t size, cpu_set_t* set) {
    auto& s = *active_;
    return s.through<int>(sc::sched_getaffinity, {}, {},
                          [&] { return s.below_.sched_getaffinity(pid, size, set); });
  };
  t.sysconf = [](int name) {
    auto& s = *active_;
    return s.through<long>(sc::sysconf, {}, {}, [&] { return s.below_.sysconf(name); });
  };
}

system_call_faults::~system_call_faults() {
  // The table is restored before active_ is cleared, since a hook still installed would
  // dereference a null pointer.
  posix::system_calls = below_;
  active_ = nullptr;
}

}  // namespace kelvor::testing
