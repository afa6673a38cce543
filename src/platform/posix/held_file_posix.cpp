#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/entry_name.h"
#include "platform/interrupt.h"
#include "platform/posix/posix_file_stream.h"
#include "platform/posix/posix_held_file.h"
#include "platform/posix/posix_rename.h"
#include "platform/posix/system_calls.h"
#include "platform/successor_bits.h"

namespace kelvor::posix {

namespace {

// A user attribute: any writer of the file may set it, no one needs to read it.
constexpr const char* update_mark_name = "user.kelvor.updating";

int last_error() { return errno != 0 ? errno : EIO; }

// The entry of `name` inside its directory: a pointer into `name`, so that
// no step after the rename allocates.
const char* leaf_of(const std::string& name) { return name.c_str() + entry_offset(name); }

// Some file systems cannot flush a directory; their entries are durable by
// other means, so that is no failure.
bool flush_refused(int error_number) { return error_number == EINVAL || error_number == ENOTSUP; }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_at(int dir_fd, const char* leaf, int flags, mode_t bits = 0) {
  int fd;
  do {
    fd = system_calls.openat(dir_fd, leaf, flags | O_CLOEXEC, bits);
  } while (fd < 0 && errno == EINTR && !interrupt_pending());
  return fd;
}

// User extended attributes, copied where the file system allows; each one
// that does not go is left out. Fixed buffers, one pair a thread: this runs
// after the rename, and batches update files on several threads.
void copy_user_attributes(int from, int to) {
  thread_local char names[XATTR_LIST_MAX];
  thread_local char value[XATTR_SIZE_MAX];
  const ssize_t length = system_calls.flistxattr(from, names, sizeof names);
  if (length <= 0) return;
  constexpr std::string_view user_prefix = "user.";
  for (ssize_t at = 0; at < length;) {
    const char* name = names + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    if (!std::string_view(name).starts_with(user_prefix) || name == std::string_view(update_mark_name)) {
      continue;
    }
    const ssize_t size = system_calls.fgetxattr(from, name, value, sizeof value);
    if (size >= 0) (void)system_calls.fsetxattr(to, name, value, static_cast<std::size_t>(size), 0);
  }
}

// Gives the file behind `fd` the owner and group of `replaced` where the
// process may, and tells what it has afterwards.
ownership_carried carry_ownership(int fd, const file_status& replaced) {
  struct stat st {};
  if (system_calls.fstat(fd, &st) != 0) return ownership_carried::neither;
  if (st.st_uid == replaced.owner && st.st_gid == replaced.group) return ownership_carried::both;
  if (system_calls.fchown(fd, static_cast<uid_t>(replaced.owner), static_cast<gid_t>(replaced.group)) == 0) {
    return ownership_carried::both;
  }
  // The owner's own file in a group the owner is not in.
  return st.st_uid == replaced.owner ? ownership_carried::owner_only : ownership_carried::neither;
}

class acl_owner {
 public:
  explicit acl_owner(acl_t acl = nullptr) : acl_(acl) {}
  ~acl_owner() {
    if (acl_ != nullptr) ::acl_free(acl_);
  }
  acl_owner(const acl_owner&) = delete;
  acl_owner& operator=(const acl_owner&) = delete;
  acl_t get() const noexcept { return acl_; }

 private:
  acl_t acl_;
};

// An access ACL beyond the permission bits is kept as this attribute; one
// look, where acl_extended_fd would look for a default ACL as well.
bool has_extended_acl(int fd) {
  return system_calls.fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0;
}

// What a successor gets once its contents are complete: its times (with
// -p), then exactly the old access ACL or none, then its permission bits.
class successor_completion final : public completion {
 public:
  successor_completion(mode_t bits, const successor_request& request, acl_t carried_acl,
                       bool drop_inherited_acl)
      : bits_(bits),
        preserve_(request.preserve_stamps),
        access_time_(request.replaced.access_time),
        modification_time_(request.replaced.modification_time),
        acl_(carried_acl),
        drop_inherited_acl_(drop_inherited_acl) {}

  int complete(int fd) noexcept override {
    if (preserve_) {
      // Best effort, as the times of any update: the contents are what count.
      const struct timespec times[2] = {{access_time_.seconds, access_time_.nanoseconds},
                                        {modification_time_.seconds, modification_time_.nanoseconds}};
      (void)system_calls.futimens(fd, times);
    }
    // A default ACL of the directory must not give anyone access that the
    // old file did not give: its entries go, or give way to the old ones.
    if (acl_.get() != nullptr && system_calls.acl_set_fd(fd, acl_.get()) != 0) return last_error();
    if (drop_inherited_acl_ && system_calls.fremovexattr(fd, "system.posix_acl_access") != 0 &&
        errno != ENODATA) {
      return last_error();
    }
    return give_final_bits(fd, bits_);
  }

 private:
  mode_t bits_;
  bool preserve_;
  file_time access_time_;
  file_time modification_time_;
  acl_owner acl_;
  bool drop_inherited_acl_;
};

#ifdef __linux__
// Whether syncfs puts everything of the file system of `fd` on stable
// storage as an fsync of each file would: local disk file systems. On
// FUSE, SMB and the like it may only hand the data to the server, whose
// own flush only an fsync asks for.
bool flushes_whole(int fd) {
  struct statfs fs {};
  if (system_calls.fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0xF2F52010UL:  // f2fs
    case 0x01021994UL:  // tmpfs: nothing to flush
      return true;
    default:
      return false;
  }
}
#endif

class posix_held_file final : public held_file {
 public:
  posix_held_file(int dir_fd, int fd, const struct stat& held, const std::string& name)
      : dir_fd_(dir_fd), fd_(fd), held_(held), directory_(name.c_str(), leaf_of(name)) {
    // Room for any entry the system takes, so that a rename never allocates.
    leaf_.reserve(NAME_MAX + 1);
    leaf_ = leaf_of(name);
  }
  ~posix_held_file() override {
    if (successor_fd_ >= 0) system_calls.close(successor_fd_);  // and the new file's claim
    system_calls.close(fd_);  // releases the claim
    system_calls.close(dir_fd_);
  }
  posix_held_file(const posix_held_file&) = delete;
  posix_held_file& operator=(const posix_held_file&) = delete;

  int status(file_status& out) override {
    struct stat st {};
    if (system_calls.fstat(fd_, &st) != 0) return last_error();
    to_file_status(st, out);
    return 0;
  }

  int claim() override {
    if (system_calls.flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return busy_error;
      // No locks on this file system: the rename that never replaces
      // still keeps two runs from sharing a backup name.
      if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) return last_error();
    }
    // Another run may have renamed the file between the open and the claim.
    return name_leads_here(leaf_.c_str()) ? 0 : busy_error;
  }

  int set_update_mark(bool on) override {
    // The value is the held file's own entry, so that a recovery tells
    // apart the files that share one backup name (a.vyk, a.txt: a.&&&).
    const int result = on ? system_calls.fsetxattr(fd_, update_mark_name, leaf_.data(), leaf_.size(), 0)
                          : system_calls.fremovexattr(fd_, update_mark_name);
    return result == 0 || (!on && errno == ENODATA) ? 0 : last_error();
  }

  int mark_owner(std::string& owner) override {
    char value[NAME_MAX + 1];
    const ssize_t size = system_calls.fgetxattr(fd_, update_mark_name, value, sizeof value);
    if (size < 0 && errno != ERANGE) return last_error();
    // A value too long for an entry is a mark all the same, naming none.
    owner.assign(value, size < 0 ? 0 : static_cast<std::size_t>(size));
    return 0;
  }

  update_mark mark() override {
    if (system_calls.fgetxattr(fd_, update_mark_name, nullptr, 0) >= 0) return update_mark::present;
    return errno == ENODATA ? update_mark::absent : update_mark::cannot_tell;
  }

  int access_test(access_need) override {
    // The open has asked the system; a file without any write bit is
    // read-only all the same, the superuser's run included.
    struct stat st {};
    if (system_calls.fstat(fd_, &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode) && read_only_for_everyone(st.st_mode)) return EACCES;
    return 0;
  }

  int rename_to(const std::string& to) override {
    const char* to_leaf = leaf_of(to);
    if (const int err = move_checked(to_leaf); err != 0) return err;
    leaf_.assign(to_leaf);
    return 0;
  }

  // An exchange, so that the name never lacks a file and nothing is
  // replaced before it is known that what arrives is the held file: when
  // it is not, the exchange is undone. What the name held before (a
  // partial output of ours) then stands at the held name, and stays until
  // the caller has flushed the directory: deleted earlier, a power cut
  // could keep the deletion and lose the exchange.
  int replace(const std::string& to) override {
    const char* to_leaf = leaf_of(to);
    const int err = exchange_names(dir_fd_, leaf_.c_str(), to_leaf);
    if (err == 0) {
      if (!name_leads_here(to_leaf)) {
        (void)exchange_names(dir_fd_, leaf_.c_str(), to_leaf);
        return busy_error;
      }
    } else if (err == ENOENT) {
      // Nothing at `to` (or at the held name, which the move then finds).
      if (const int moved = move_checked(to_leaf); moved != 0) {
        return moved == ENOENT || moved == EEXIST ? busy_error : moved;
      }
    } else if (err == EINVAL || err == ENOSYS) {
      // No exchange here: a look just before a plain rename, and the
      // rename undone when what arrived is not the held file.
      if (!name_leads_here(leaf_.c_str())) return busy_error;
      if (system_calls.renameat(dir_fd_, leaf_.c_str(), dir_fd_, to_leaf) != 0) return last_error();
      if (!name_leads_here(to_leaf)) {
        (void)rename_without_replacing(dir_fd_, to_leaf, leaf_.c_str());
        return busy_error;
      }
    } else {
      return err;
    }
    leaf_.assign(to_leaf);
    return 0;
  }

  int sync_contents() override { return system_calls.fsync(fd_) == 0 ? 0 : last_error(); }

  int remove() override {
    if (!name_leads_here(leaf_.c_str())) return errno == ENOENT ? ENOENT : busy_error;
    return system_calls.unlinkat(dir_fd_, leaf_.c_str(), 0) == 0 ? 0 : last_error();
  }

  int remove_displaced(const std::string& name, const file_identity& expected) override {
    return remove_if(leaf_of(name), [&](const struct stat& at_name) {
      file_status found;
      to_file_status(at_name, found);
      return found.identity == expected;
    });
  }

  int remove_successor(const std::string& name) override {
    return remove_if_successor(leaf_of(name));
  }

  update_mark neighbour_mark(const std::string& name) override {
    const int fd = open_at(dir_fd_, leaf_of(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return update_mark::cannot_tell;
    update_mark result = update_mark::present;
    if (system_calls.fgetxattr(fd, update_mark_name, nullptr, 0) < 0) {
      result = errno == ENODATA ? update_mark::absent : update_mark::cannot_tell;
    }
    system_calls.close(fd);
    return result;
  }

  open_result read_stream(stream_mode mode) override {
    try {
      return {make_borrowed_reader(fd_, mode), 0};
    } catch (const std::bad_alloc&) {
      return {nullptr, ENOMEM};
    }
  }

  int open_neighbour(const std::string& name, access_need need,
                     std::unique_ptr<held_file>& out) override {
    const int dir_fd = system_calls.duplicate(dir_fd_);
    if (dir_fd < 0) return last_error();
    return hold(dir_fd, name, need, out);
  }

  open_result create_successor(const std::string& name, stream_mode mode,
                               const successor_request& request) override {
    if (mode != stream_mode::write_text && mode != stream_mode::write_binary) {
      return {nullptr, EINVAL};
    }
    // No permission bits at all until the contents are complete: a run
    // killed half way leaves a file that the next run refuses as read-only,
    // instead of taking the backup next to it for stale and deleting the
    // only whole copy. The descriptor may write all the same.
    const int fd = open_at(dir_fd_, leaf_of(name), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0) return {nullptr, last_error()};
    // Another run that opens the new name before it is complete finds it busy.
    (void)system_calls.flock(fd, LOCK_EX | LOCK_NB);
    successor_known_ = system_calls.fstat(fd, &successor_) == 0;
    const ownership_carried carry = carry_ownership(fd, request.replaced);
    const bool carried = carry == ownership_carried::both;
    copy_user_attributes(fd_, fd);
    const auto bits =
        static_cast<mode_t>(successor_bits(request.replaced.mode, carry, request.preserve_stamps));
    const bool carries_acl = carried && has_extended_acl(fd_);
    acl_t acl = carries_acl ? system_calls.acl_get_fd(fd_) : nullptr;
    if (carries_acl && acl == nullptr) {
      const int err = last_error();
      system_calls.close(fd);
      return {nullptr, err};
    }
    const bool drop_inherited = acl == nullptr && has_extended_acl(fd);
    try {
      auto on_complete = std::make_unique<successor_completion>(bits, request, acl, drop_inherited);
      acl = nullptr;  // the completion owns it now
      last_comparison_.reset();
      last_unchanged_ = false;
      if (request.leave_unchanged_alone) {
        // Without memory for it there is only no comparison.
        try {
          last_comparison_ = std::make_shared<comparison>(
              fd_, static_cast<off_t>(request.replaced.size));
        } catch (const std::bad_alloc&) {
        }
      }
      if (!request.defer_completion) {
        return {make_file_stream(fd, mode, std::move(on_complete), last_comparison_), 0};
      }
      // The kept duplicate shares the open file and so its claim.
      const int kept = system_calls.duplicate(fd);
      if (kept < 0) {
        const int err = last_error();
        system_calls.close(fd);
        return {nullptr, err};
      }
      auto stream = make_file_stream(fd, mode, nullptr, last_comparison_);
      if (successor_fd_ >= 0) system_calls.close(successor_fd_);
      successor_fd_ = kept;
      deferred_ = std::move(on_complete);
      return {std::move(stream), 0};
    } catch (const std::bad_alloc&) {
      if (acl != nullptr) ::acl_free(acl);
      system_calls.close(fd);
      return {nullptr, ENOMEM};
    }
  }

  void end_claims() override {
    (void)system_calls.flock(fd_, LOCK_UN);
    if (successor_fd_ >= 0) system_calls.close(successor_fd_);  // the new file's claim goes with it
    successor_fd_ = -1;
  }

  int close_successor() override {
    if (successor_fd_ < 0) return 0;
    const int fd = successor_fd_;
    successor_fd_ = -1;
    // After close() fails with EINTR on Linux the descriptor is gone already.
    return system_calls.close(fd) == 0 || errno == EINTR ? 0 : last_error();
  }

  int complete_successor() override {
    if (successor_fd_ < 0 || !deferred_) return EBADF;
    const auto done = std::move(deferred_);
    return done->complete(successor_fd_);
  }

  int successor_status(file_status& out) override {
    struct stat st {};
    if (successor_fd_ < 0) return EBADF;
    if (system_calls.fstat(successor_fd_, &st) != 0) return last_error();
    to_file_status(st, out);
    return 0;
  }

  int sync_successor() override {
    if (successor_fd_ < 0) return EBADF;
    return system_calls.fsync(successor_fd_) == 0 ? 0 : last_error();
  }

  int sync_file_system() override {
    if (successor_fd_ < 0) return EBADF;
    return sync_whole(successor_fd_);
  }

  int sync_marks() override { return sync_whole(fd_); }

  static int sync_whole([[maybe_unused]] int fd) {
#ifdef __linux__
    if (!flushes_whole(fd)) return ENOSYS;
    // Since Linux 5.8 it also reports a failed write-back of any file there.
    return system_calls.syncfs(fd) == 0 ? 0 : last_error();
#else
    return ENOSYS;
#endif
  }

  bool compares_contents() override { return true; }

  bool successor_unchanged() override {
    if (last_comparison_) {
      last_unchanged_ = last_comparison_->equal();
      // Once the stream is gone the answer is final, and its buffer goes:
      // a batch keeps many held files waiting.
      if (last_comparison_.use_count() == 1) last_comparison_.reset();
    }
    return last_unchanged_;
  }

  int directory_names(std::vector<std::string>& out) override {
    const int fd = system_calls.duplicate(dir_fd_);
    if (fd < 0) return last_error();
    DIR* dir = system_calls.fdopendir(fd);
    if (dir == nullptr) {
      const int err = last_error();
      system_calls.close(fd);
      return err;
    }
    system_calls.rewinddir(dir);
    int result = 0;
    try {
      errno = 0;
      while (const dirent* entry = system_calls.readdir(dir)) {
        const std::string_view leaf = entry->d_name;
        if (leaf != "." && leaf != "..") out.emplace_back(directory_).append(leaf);
      }
      if (errno != 0) result = errno;
    } catch (const std::bad_alloc&) {
      result = ENOMEM;
    }
    system_calls.closedir(dir);
    return result;
  }

  int neighbour_status(const std::string& name, file_status& out) override {
    struct stat st {};
    if (system_calls.fstatat(dir_fd_, leaf_of(name), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    to_file_status(st, out);
    return 0;
  }

  int sync_directory() override {
    const int result = system_calls.fsync(dir_fd_) == 0 ? 0 : last_error();
    return flush_refused(result) ? 0 : result;
  }

  // Opens `name` in the directory of `dir_fd`, which the held file takes.
  static int hold(int dir_fd, const std::string& name, access_need need,
                  std::unique_ptr<held_file>& out) {
    const char* leaf = leaf_of(name);
    const int how = need == access_need::read_write ? O_RDWR
                    : need == access_need::read     ? O_RDONLY
                                                    : O_WRONLY;
    const int fd = open_at(dir_fd, leaf, how | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      const int err = last_error();
      system_calls.close(dir_fd);
      return err;
    }
    struct stat held {};
    if (system_calls.fstat(fd, &held) != 0) {
      const int err = last_error();
      system_calls.close(fd);
      system_calls.close(dir_fd);
      return err;
    }
    try {
      out = std::make_unique<posix_held_file>(dir_fd, fd, held, name);
    } catch (const std::bad_alloc&) {
      system_calls.close(fd);
      system_calls.close(dir_fd);
      return ENOMEM;
    }
    return 0;
  }

 private:
  // Whether the entry `leaf` is the held file; errno tells why not.
  bool name_leads_here(const char* leaf) const {
    struct stat at_name {};
    if (system_calls.fstatat(dir_fd_, leaf, &at_name, AT_SYMLINK_NOFOLLOW) != 0) return false;
    errno = 0;
    return same_file(at_name, held_);
  }

  // Renames the held name to `to_leaf`, never replacing anything there;
  // busy_error (the rename undone) when what arrived is not the held file.
  int move_checked(const char* to_leaf) {
    if (const int err = rename_without_replacing(dir_fd_, leaf_.c_str(), to_leaf); err != 0) {
      return err;
    }
    if (!name_leads_here(to_leaf)) {
      // Someone put another file at our name just before the rename: it
      // goes back, and the held file was never moved.
      (void)rename_without_replacing(dir_fd_, to_leaf, leaf_.c_str());
      return busy_error;
    }
    return 0;
  }

  // Deletes `leaf` when it leads to the last successor created.
  int remove_if_successor(const char* leaf) {
    return remove_if(leaf, [&](const struct stat& at_name) {
      return successor_known_ && same_file(at_name, successor_);
    });
  }

  // Deletes `leaf` when what it leads to now is what `wanted` looks for;
  // busy_error when it is something else.
  template <typename Wanted>
  int remove_if(const char* leaf, const Wanted& wanted) {
    struct stat at_name {};
    if (system_calls.fstatat(dir_fd_, leaf, &at_name, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (!wanted(at_name)) return busy_error;
    return system_calls.unlinkat(dir_fd_, leaf, 0) == 0 ? 0 : last_error();
  }

  int dir_fd_;
  int fd_;
  struct stat held_;       // its device and inode say which file it is
  std::shared_ptr<comparison> last_comparison_;  // of the last successor
  bool last_unchanged_ = false;                  // what it reported
  int successor_fd_ = -1;                        // a deferred successor's, kept
  struct stat successor_ {};                     // which file the last successor is
  bool successor_known_ = false;
  std::unique_ptr<completion> deferred_;         // what it still gets
  std::string directory_;  // the names' part before the entry
  std::string leaf_;       // the held file's entry now
};

}  // namespace

void to_file_status(const struct stat& st, file_status& out) {
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.regular = S_ISREG(st.st_mode);
  out.access_time = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
  out.modification_time = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  out.owner = st.st_uid;
  out.group = st.st_gid;
  out.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int open_held_file(const std::string& name, access_need need, std::unique_ptr<held_file>& out) {
  const std::string directory = directory_part(name);
  int dir_fd;
  do {
    dir_fd = system_calls.open(directory.empty() ? "." : directory.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (dir_fd < 0 && errno == EINTR && !interrupt_pending());
  if (dir_fd < 0) return last_error();
  return posix_held_file::hold(dir_fd, name, need, out);
}

}  // namespace kelvor::posix
