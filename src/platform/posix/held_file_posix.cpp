// The POSIX held file (posix_held_file.h): claim, renames and the
// exchange, deletions only while a name leads to the file expected, and
// the neighbours of its directory. The successor's creation, the update
// mark, the flushes and the listing are units of their own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "platform/entry_name.h"
#include "platform/interrupt.h"
#include "platform/posix/posix_directory_listing.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/posix_file_stream.h"
#include "platform/posix/posix_flush.h"
#include "platform/posix/posix_held_file.h"
#include "platform/posix/posix_open.h"
#include "platform/posix/posix_rename.h"
#include "platform/posix/posix_successor.h"
#include "platform/posix/posix_update_mark.h"
#include "platform/posix/system_calls.h"

namespace kelvor::posix {

namespace {

// The entry of `name` inside its directory: a pointer into `name`, so that
// no step after the rename allocates.
const char* leaf_of(const std::string& name) { return name.c_str() + entry_offset(name); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

  // The value is the held file's own entry, so that a recovery tells
  // apart the files that share one backup name (a.vyk, a.txt: a.&&&).
  int set_update_mark(bool on) override { return on ? set_mark(fd_, leaf_) : clear_mark(fd_); }

  int mark_owner(std::string& owner) override { return mark_owner_of(fd_, owner); }

  update_mark mark() override { return mark_of(fd_); }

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

  int sync_contents() override { return flush_file(fd_); }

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
    const update_mark result = mark_of(fd);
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
    new_successor created;
    if (const int err = create_successor_file(dir_fd_, leaf_of(name), fd_, request, created);
        err != 0) {
      return {nullptr, err};
    }
    const int fd = created.fd;
    successor_ = created.status;
    successor_known_ = created.known;
    auto on_complete = std::move(created.on_complete);
    try {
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
    return flush_file(successor_fd_);
  }

  int sync_file_system() override {
    if (successor_fd_ < 0) return EBADF;
    return flush_file_system(successor_fd_);
  }

  int sync_marks() override { return flush_file_system(fd_); }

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
    try {
      std::vector<directory_entry> entries;
      const int result = list_directory_at(dir_fd_, entries);
      for (const directory_entry& entry : entries) out.emplace_back(directory_).append(entry.name);
      return result;
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
  }

  int neighbour_status(const std::string& name, file_status& out) override {
    struct stat st {};
    if (system_calls.fstatat(dir_fd_, leaf_of(name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return last_error();
    }
    to_file_status(st, out);
    return 0;
  }

  int sync_directory() override { return flush_directory(dir_fd_); }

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
    if (system_calls.fstatat(dir_fd_, leaf, &at_name, AT_SYMLINK_NOFOLLOW) != 0) {
      return last_error();
    }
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
