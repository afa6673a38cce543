/*
 * Replaces entries of the shared system call table with hooks that mirror, per file and per name,
 * the state seen now and the state already flushed. A tracked call asks step() before it is
 * forwarded, and its result is recorded only if it succeeded. opened() ties a descriptor to a
 * model id, through which later writes and flushes find their file, and change_entries() queues
 * name changes until a flush. When step() reaches the cut, the outcome is computed and kept in
 * cut_, from which leave() rebuilds the directories. Hooks find the model through active_, so one
 * model stands at a time.
 */
#include "support/power_cut_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <string_view>

namespace kelvor::testing {

namespace {

constexpr const char* mark_name = "user.kelvor.updating";

// The bytes, bits and mark of a file of the tree, read past its bits.
bool read_whole(const std::filesystem::path& path, const struct stat& st, std::string& data,
                std::optional<std::string>& mark) {
  // A file its owner may not read, such as one with bits 0200, gets 0600 for the length of the
  // read. st was taken before that, so the caller still records the true bits and the last chmod
  // can put them back.
  const bool unreadable = (st.st_mode & 0400) == 0;
  if (unreadable && ::chmod(path.c_str(), 0600) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  bool read = fd >= 0;
  if (read) {
    char block[65536];
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n <= 0) {
        // Zero is the end of the file and a negative count an error, so only the first counts as a
        // complete read.
        read = n == 0;
        break;
      }
      data.append(block, static_cast<std::size_t>(n));
    }
    char value[256];
    const ssize_t size = ::fgetxattr(fd, mark_name, value, sizeof value);
    // A missing attribute gives a negative size and leaves mark without a value, which keeps it
    // apart from a mark that is present but empty.
    if (size >= 0) mark.emplace(value, static_cast<std::size_t>(size));
    ::close(fd);
  }
  if (unreadable) ::chmod(path.c_str(), st.st_mode & 07777);
  return read;
}

std::string_view leaf_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

power_cut_model* power_cut_model::active_ = nullptr;

power_cut_model::power_cut_model(const std::filesystem::path& root)
    : below_(posix::system_calls), root_(root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0) {
    device_ = st.st_dev;
    directories_[st.st_ino] = root;
  }
  // Directories are collected by inode number, since parent_of() later recognises a directory by
  // that number, whatever path leads to it. lstat keeps a symbolic link to a directory from
  // counting as one.
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const auto& path = item.path();
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) directories_[st.st_ino] = path;
  }
  for (const auto& [dir, path] : directories_) {
    for (const auto& item : std::filesystem::directory_iterator(path)) {
      if (::lstat(item.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const entry_key key{dir, item.path().filename().string()};
      // Two hard links to one inode share one model id: the second name finds it in live_ and only
      // adds an entry, so a write through either name changes the same file_state.
      auto found = live_.find(st.st_ino);
      if (found == live_.end()) {
        file_state state;
        state.mode = st.st_mode & 07777;
        (void)read_whole(item.path(), st, state.data, state.mark);
        const std::uint64_t id = next_id_++;
        files_[id] = {state, state};
        found = live_.emplace(st.st_ino, id).first;
      }
      entries_[key] = found->second;
    }
  }
  durable_entries_ = entries_;
  // Set before the first hook goes in, because the hooks capture nothing and find the model only
  // through this pointer.
  active_ = this;

  posix::system_call_table& t = posix::system_calls;
  t.open = [](const char* path, int flags, mode_t bits) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const auto parent = s.parent_of(AT_FDCWD, path);
    // An open with O_CREAT in the tree is a step even when the file turns out to exist; an open
    // without it is not counted.
    if ((flags & O_CREAT) != 0 && parent && !s.step()) {
      errno = EIO;
      return -1;
    }
    const int fd = s.below_.open(path, flags, bits);
    if (fd >= 0) s.opened(fd, parent, path, flags);
    return fd;
  };
  t.openat = [](int dir_fd, const char* path, int flags, mode_t bits) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const auto parent = s.parent_of(dir_fd, path);
    if ((flags & O_CREAT) != 0 && parent && !s.step()) {
      errno = EIO;
      return -1;
    }
    const int fd = s.below_.openat(dir_fd, path, flags, bits);
    if (fd >= 0) s.opened(fd, parent, path, flags);
    return fd;
  };
  t.close = [](int fd) {
    auto& s = *active_;
    {
      const std::lock_guard guard(s.lock_);
      // The entry goes before the descriptor is closed. In the other order another thread could be
      // given the same number by an open, and this erase would drop the tracking of its file.
      s.open_.erase(fd);
    }
    return s.below_.close(fd);
  };
  t.closedir = [](DIR* dir) {
    auto& s = *active_;
    {
      const std::lock_guard guard(s.lock_);
      // dirfd() has to be asked while the stream still exists, as closedir releases it together
      // with its descriptor.
      s.open_.erase(::dirfd(dir));
    }
    return s.below_.closedir(dir);
  };
  t.duplicate = [](int fd) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const int copy = s.below_.duplicate(fd);
    const auto found = s.open_.find(fd);
    // A copy is tracked like the descriptor it came from, so writes and flushes through it are
    // still steps.
    if (copy >= 0 && found != s.open_.end()) s.open_[copy] = found->second;
    return copy;
  };
  t.write = [](int fd, const void* buffer, std::size_t size) -> ssize_t {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const auto found = s.open_.find(fd);
    const bool tracked = found != s.open_.end() && !found->second.directory;
    if (tracked && !s.step()) {
      errno = EIO;
      return -1;
    }
    const ssize_t n = s.below_.write(fd, buffer, size);
    if (tracked && n > 0) {
      // Only the n bytes the call accepted are mirrored, at the offset kept for this descriptor.
      // With 5 bytes held, offset 5 and n of 3, data grows to 8 bytes and the next write lands at
      // 8.
      std::string& data = s.files_[found->second.file].now.data;
      const auto at = static_cast<std::size_t>(found->second.offset);
      if (data.size() < at + static_cast<std::size_t>(n))
        data.resize(at + static_cast<std::size_t>(n));
      std::memcpy(data.data() + at, buffer, static_cast<std::size_t>(n));
      found->second.offset += n;
    }
    return n;
  };
  t.fchmod = [](int fd, mode_t bits) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const auto found = s.open_.find(fd);
    const bool tracked = found != s.open_.end() && !found->second.directory;
    if (tracked && !s.step()) {
      errno = EIO;
      return -1;
    }
    const int result = s.below_.fchmod(fd, bits);
    struct stat after {};
    // The bits are read back instead of copied from the argument, because the system may drop some
    // of them, such as set-group-ID.
    if (tracked && result == 0 && ::fstat(fd, &after) == 0) {
      s.files_[found->second.file].now.mode = after.st_mode & 07777;
    }
    return result;
  };
  t.fsetxattr = [](int fd, const char* name, const void* value, std::size_t size, int flags) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const auto found = s.open_.find(fd);
    // Attributes other than the mark go straight through: they are neither counted as steps nor
    // part of what the cut decides.
    const bool tracked =
        found != s.open_.end() && !found->second.directory && std::string_view(name) == mark_name;
    if (tracked && !s.step()) {
      errno = EIO;
      return -1;
    }
    const int result = s.below_.fsetxattr(fd, name, value, size, flags);
    if (tracked && result == 0) {
      s.files_[found->second.file].now.mark.emplace(static_cast<const char*>(value), size);
    }
    return result;
  };
  t.fremovexattr = [](int fd, const char* name) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const auto found = s.open_.find(fd);
    const bool tracked =
        found != s.open_.end() && !found->second.directory && std::string_view(name) == mark_name;
    if (tracked && !s.step()) {
      errno = EIO;
      return -1;
    }
    const int result = s.below_.fremovexattr(fd, name);
    if (tracked && result == 0) s.files_[found->second.file].now.mark.reset();
    return result;
  };
  t.fsync = [](int fd) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const auto found = s.open_.find(fd);
    const bool tracked = found != s.open_.end();
    // A flush through a descriptor the model does not know is no step and reaches the real call.
    if (tracked && !s.step()) {
      errno = EIO;
      return -1;
    }
    // What is durable is the model's to say: the disk itself need not be
    // flushed, which keeps the many runs of a test fast.
    const int result = tracked ? 0 : s.below_.fsync(fd);
    if (tracked && result == 0) {
      if (found->second.directory) {
        s.flush_directory(found->second.dir);
      } else {
        inode& file = s.files_[found->second.file];
        file.durable = file.now;
      }
    }
    return result;
  };
  t.syncfs = [](int fd) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    // Counted whatever descriptor is given, and not forwarded to the call below.
    if (!s.step()) {
      errno = EIO;
      return -1;
    }
    (void)fd;
    s.flush_everything();
    return 0;
  };
  t.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    auto& s = *active_;
    // renamed() takes lock_ itself, so it must not be held here: std::mutex cannot be locked twice
    // by one thread.
    return s.renamed(from_dir, from, to_dir, to, flags,
                     [&] { return s.below_.renameat2(from_dir, from, to_dir, to, flags); });
  };
  // A plain rename is the same step as one without flags, made by the call
  // below of its own name.
  t.renameat = [](int from_dir, const char* from, int to_dir, const char* to) {
    auto& s = *active_;
    return s.renamed(from_dir, from, to_dir, to, 0,
                     [&] { return s.below_.renameat(from_dir, from, to_dir, to); });
  };
  t.linkat = [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const auto from_parent = s.parent_of(from_dir, from);
    const auto to_parent = s.parent_of(to_dir, to);
    const bool tracked = from_parent && to_parent;
    if (tracked && !s.step()) {
      errno = EIO;
      return -1;
    }
    const int result = s.below_.linkat(from_dir, from, to_dir, to, flags);
    if (!tracked || result != 0) return result;
    const auto at_from = s.entries_.find({*from_parent, std::string(leaf_of(from))});
    if (at_from != s.entries_.end()) {
      // The new name gets the model id of the old one, so both lead to the same bytes, bits and
      // mark.
      s.change_entries({{{*to_parent, std::string(leaf_of(to))}, at_from->second}});
    }
    return result;
  };
  t.unlinkat = [](int dir_fd, const char* path, int flags) {
    auto& s = *active_;
    const std::lock_guard guard(s.lock_);
    const auto parent = s.parent_of(dir_fd, path);
    if (parent && !s.step()) {
      errno = EIO;
      return -1;
    }
    const int result = s.below_.unlinkat(dir_fd, path, flags);
    // Only the name goes. The inode stays in files_, because durable_entries_ or a queued change
    // may still refer to its id and what_a_cut_leaves() looks it up with at().
    if (parent && result == 0)
      s.change_entries({{{*parent, std::string(leaf_of(path))}, std::nullopt}});
    return result;
  };
}

power_cut_model::~power_cut_model() {
  // After leave() the table is already restored, and writing it again would undo whatever has been
  // installed since.
  if (!left_) posix::system_calls = below_;
  active_ = nullptr;
}

void power_cut_model::cut_at(std::size_t step, std::optional<std::uint32_t> seed) {
  const std::lock_guard guard(lock_);
  cut_step_ = step;
  seed_ = seed;
}

void power_cut_model::cut_all_but_bytes_at(std::size_t step) {
  const std::lock_guard guard(lock_);
  cut_step_ = step;
  all_but_bytes_ = true;
}

std::size_t power_cut_model::steps() const {
  const std::lock_guard guard(lock_);
  return steps_;
}

bool power_cut_model::step() {
  // The outcome is fixed before the Nth call acts: with a cut at 3, calls 1 and 2 have taken
  // effect, while call 3 and later ones are refused but still counted. A cut_step_ of 0 means no
  // cut, since steps_ is at least 1 here. Callers hold lock_.
  ++steps_;
  if (!cut_ && steps_ == cut_step_) cut_ = what_a_cut_leaves();
  return !cut_;
}

// Gives the inode of the directory that holds the last part of path, or nothing when it is outside
// the tree. "d/a" asks for "d" and "/a" for "/"; a bare name means the working directory or the
// directory open as dir_fd. The device is compared too, as inode numbers are unique only within
// one.
std::optional<ino_t> power_cut_model::parent_of(int dir_fd, const char* path) const {
  const std::string_view name = path;
  const std::size_t slash = name.rfind('/');
  struct stat st {};
  if (slash != std::string_view::npos) {
    const std::string directory(name.substr(0, slash == 0 ? 1 : slash));
    if (::fstatat(dir_fd, directory.c_str(), &st, 0) != 0) return std::nullopt;
  } else if (dir_fd == AT_FDCWD) {
    if (::stat(".", &st) != 0) return std::nullopt;
  } else {
    const auto found = open_.find(dir_fd);
    if (found == open_.end() || !found->second.directory) return std::nullopt;
    return found->second.dir;
  }
  if (st.st_dev != device_ || directories_.count(st.st_ino) == 0) return std::nullopt;
  return st.st_ino;
}

void power_cut_model::opened(int fd, std::optional<ino_t> parent, const char* path, int flags) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != device_) return;
  if (S_ISDIR(st.st_mode)) {
    if (directories_.count(st.st_ino) != 0) open_[fd] = {true, st.st_ino, 0, 0};
    return;
  }
  if (!S_ISREG(st.st_mode) || !parent) return;
  const entry_key key{*parent, std::string(leaf_of(path))};
  const auto at_name = entries_.find(key);
  const auto known = live_.find(st.st_ino);
  // O_CREAT alone does not tell a new file from an existing one. The name must be unknown, or its
  // inode must not be the one recorded for it. A deleted file's inode number may be reused, so a
  // stale live_ record under a free name still counts as a creation.
  const bool created =
      (flags & O_CREAT) != 0 &&
      (at_name == entries_.end() || known == live_.end() || known->second != at_name->second);
  if (created) {
    file_state state;
    state.mode = st.st_mode & 07777;
    const std::uint64_t id = next_id_++;
    // The empty file is its own durable state: if a cut keeps the name before any fsync, an empty
    // file can be what is left.
    files_[id] = {state, state};
    live_[st.st_ino] = id;
    change_entries({{key, id}});
    open_[fd] = {false, 0, id, 0};
    return;
  }
  if (known == live_.end()) return;
  open_[fd] = {false, 0, known->second, 0};
  // The same file emptied: what follows is written over nothing.
  if ((flags & O_TRUNC) != 0) files_[known->second].now.data.clear();
}

template <typename rename_call>
int power_cut_model::renamed(int from_dir, const char* from, int to_dir, const char* to,
                             unsigned int flags, rename_call below) {
  const std::lock_guard guard(lock_);
  const auto from_parent = parent_of(from_dir, from);
  const auto to_parent = parent_of(to_dir, to);
  const bool tracked = from_parent && to_parent;
  if (tracked && !step()) {
    errno = EIO;
    return -1;
  }
  const int result = below();
  if (!tracked || result != 0) return result;
  const entry_key a{*from_parent, std::string(leaf_of(from))};
  const entry_key b{*to_parent, std::string(leaf_of(to))};
  const auto at_a = entries_.find(a);
  const auto at_b = entries_.find(b);
  // The ids are copied out first, because change_entries() overwrites and erases the very entries
  // the iterators point to.
  const std::optional<std::uint64_t> id_a =
      at_a == entries_.end() ? std::nullopt : std::optional(at_a->second);
  const std::optional<std::uint64_t> id_b =
      at_b == entries_.end() ? std::nullopt : std::optional(at_b->second);
  if ((flags & RENAME_EXCHANGE) != 0) {
    // Both names go into one change, so a seeded cut keeps or loses the rename as a whole and
    // cannot keep just one half of an exchange.
    change_entries({{a, id_b}, {b, id_a}});
  } else {
    change_entries({{a, std::nullopt}, {b, id_a}});
  }
  return result;
}

void power_cut_model::change_entries(change c) {
  for (const auto& [key, id] : c) {
    if (id) {
      entries_[key] = *id;
    } else {
      entries_.erase(key);
    }
  }
  unflushed_.push_back(std::move(c));
}

void power_cut_model::flush_directory(ino_t dir) {
  // The directory's old entries are dropped before the present ones are copied in; copying alone
  // would leave names that were deleted or renamed away.
  for (auto it = durable_entries_.begin(); it != durable_entries_.end();) {
    it = it->first.first == dir ? durable_entries_.erase(it) : std::next(it);
  }
  for (const auto& [key, id] : entries_) {
    if (key.first == dir) durable_entries_[key] = id;
  }
  std::erase_if(unflushed_,
                [dir](const change& c) { return !c.empty() && c.front().first.first == dir; });
}

void power_cut_model::flush_everything() {
  durable_entries_ = entries_;
  unflushed_.clear();
  for (auto& [id, file] : files_) file.durable = file.now;
}

power_cut_model::left_state power_cut_model::what_a_cut_leaves() const {
  left_state left;
  // A new file written with "abc" but not flushed comes out with its name, bits and mark, and with
  // no bytes. This case is tested first, so a seed has no say in it.
  if (all_but_bytes_) {
    left.entries = entries_;
    for (const auto& [key, id] : left.entries) {
      const inode& file = files_.at(id);
      file_state state = file.now;
      state.data = file.durable.data;
      left.files[id] = std::move(state);
    }
    return left;
  }
  left.entries = durable_entries_;
  // std::mt19937 yields the same numbers for the same seed everywhere, so a failing run can be
  // repeated from its step and seed.
  std::mt19937 random(seed_.value_or(0));
  auto coin = [&random] { return (random() & 1U) != 0; };
  if (seed_) {
    std::set<entry_key> held_back;
    for (const change& c : unflushed_) {
      bool kept = true;
      // If the creation of x is lost, x is held back; a later rename of x to y is then lost
      // without a draw, and y is held back as well. Otherwise y could appear without the change it
      // depends on.
      for (const auto& part : c) kept = kept && held_back.count(part.first) == 0;
      kept = kept && coin();
      for (const auto& [key, id] : c) {
        if (!kept) {
          held_back.insert(key);
        } else if (id) {
          left.entries[key] = *id;
        } else {
          left.entries.erase(key);
        }
      }
    }
  }
  for (const auto& [key, id] : left.entries) {
    // A file with two names is drawn once, so both names show the same content.
    if (left.files.count(id) != 0) continue;
    const inode& file = files_.at(id);
    file_state state = file.durable;
    if (seed_) {
      if (file.now.data != file.durable.data) {
        switch (random() % 3) {
          case 0:
            break;
          case 1:
            state.data = file.now.data;
            break;
          default:
            // The length runs from 0 to the full size: 3 bytes give a remainder by 4, thus 0 to 3
            // bytes kept.
            state.data = file.now.data.substr(0, random() % (file.now.data.size() + 1));
        }
      }
      if (coin()) state.mode = file.now.mode;
      if (coin()) state.mark = file.now.mark;
    }
    left.files[id] = std::move(state);
  }
  return left;
}

void power_cut_model::leave() {
  std::lock_guard guard(lock_);
  if (left_) return;
  if (!cut_) cut_ = what_a_cut_leaves();
  left_ = true;
  posix::system_calls = below_;
  for (const auto& [dir, path] : directories_) {
    for (const auto& item : std::filesystem::directory_iterator(path)) {
      // symlink_status looks at the entry itself, so a link to a directory is removed rather than
      // spared as a directory.
      if (std::filesystem::symlink_status(item.path()).type() !=
          std::filesystem::file_type::directory) {
        std::filesystem::remove(item.path());
      }
    }
  }
  std::map<std::uint64_t, std::filesystem::path> made;
  for (const auto& [key, id] : cut_->entries) {
    const std::filesystem::path path = directories_.at(key.first) / key.second;
    // A further name of a file already written becomes a hard link to it, which restores the
    // sharing the model recorded.
    if (const auto first = made.find(id); first != made.end()) {
      (void)::link(first->second.c_str(), path.c_str());
      continue;
    }
    const file_state& state = cut_->files.at(id);
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    (void)!::write(fd, state.data.data(), state.data.size());
    // The mark is set while the file still has 0600, since access to user attributes follows the
    // permission bits and the recorded ones may forbid writing. The fchmod afterwards also gives
    // bits that the umask would have masked at creation.
    if (state.mark) (void)::fsetxattr(fd, mark_name, state.mark->data(), state.mark->size(), 0);
    (void)::fchmod(fd, state.mode);
    ::close(fd);
    made.emplace(id, path);
  }
}

}  // namespace kelvor::testing
