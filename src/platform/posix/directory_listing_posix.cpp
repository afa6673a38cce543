// The POSIX directory listing: openat and fdopendir, the kind of each entry
// from readdir where the file system tells it, else from fstatat without
// following a link.
#include "platform/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string_view>
#include "platform/posix/posix_directory_listing.h"
#include "platform/posix/system_calls.h"

namespace kelvor {

using posix::system_calls;

namespace {

// Owns the DIR, and through it the descriptor: closedir closes both. A null stream is allowed and
// closes nothing, which leaves the descriptor to list_and_close when fdopendir fails.
class directory_stream {
 public:
  explicit directory_stream(DIR* dir) : dir_(dir) {}
  ~directory_stream() {
    if (dir_ != nullptr) system_calls.closedir(dir_);
  }
  directory_stream(const directory_stream&) = delete;
  directory_stream& operator=(const directory_stream&) = delete;
  DIR* get() const noexcept { return dir_; }

 private:
  DIR* dir_;
};

entry_kind kind_of(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return entry_kind::regular;
    case DT_DIR: return entry_kind::directory;
    case DT_UNKNOWN: break;
    // A symbolic link ends up here too, and is reported as other, never as what it points to.
    default: return entry_kind::other;
  }
  struct stat st {};
  if (system_calls.fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that cannot be examined, for instance because it was just removed, is still listed,
    // as other, and does not fail the listing.
    return entry_kind::other;
  }
  if (S_ISREG(st.st_mode)) return entry_kind::regular;
  if (S_ISDIR(st.st_mode)) return entry_kind::directory;
  return entry_kind::other;
}

// Reads `dir` from where it stands; `fd` is its descriptor.
int read_entries(DIR* dir, int fd, std::vector<directory_entry>& out) {
  try {
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is cleared before each call because kind_of may have left a value in it.
      errno = 0;
      const dirent* entry = system_calls.readdir(dir);
      if (entry == nullptr) return errno;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      out.push_back({std::string(name), kind_of(fd, *entry)});
    }
  } catch (const std::bad_alloc&) {
    // Entries already appended stay in out, so on any nonzero result the list may be partial.
    return ENOMEM;
  }
}

// Lists the directory of `fd` from its start; the listing takes the
// descriptor and closes it.
int list_and_close(int fd, std::vector<directory_entry>& out) {
  const directory_stream dir(system_calls.fdopendir(fd));
  if (dir.get() == nullptr) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    system_calls.close(fd);
    return err;
  }
  // A duplicate shares the position of the descriptor it was made from.
  system_calls.rewinddir(dir.get());
  return read_entries(dir.get(), fd, out);
}

}  // namespace

bool is_path_separator(char c) noexcept { return c == '/'; }

int list_native_directory(const std::string& path, bool follow_link,
                          std::vector<directory_entry>& out) {
  // Without follow_link, a path whose last component is a symbolic link fails to open; links
  // earlier in the path are still followed.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = system_calls.openat(AT_FDCWD, path.empty() ? "." : path.c_str(), flags, 0);
  if (fd < 0) return errno;
  return list_and_close(fd, out);
}

namespace posix {

int list_directory_at(int dir_fd, std::vector<directory_entry>& out) {
  // list_and_close uses up the descriptor it gets, so it is given a duplicate and the caller's
  // dir_fd stays open.
  const int fd = system_calls.duplicate(dir_fd);
  if (fd < 0) return errno;
  return list_and_close(fd, out);
}

namespace {

// Keeps a directory open by descriptor for its whole life. list can be called repeatedly, as each
// listing works on a duplicate and rewinds first.
class posix_held_directory final : public held_directory {
 public:
  explicit posix_held_directory(int fd) : fd_(fd) {}
  ~posix_held_directory() override { system_calls.close(fd_); }
  posix_held_directory(const posix_held_directory&) = delete;
  posix_held_directory& operator=(const posix_held_directory&) = delete;

  int list(std::vector<directory_entry>& out) override { return list_directory_at(fd_, out); }

  int open_subdirectory(const std::string& name, const std::string&,
                        std::unique_ptr<held_directory>& out) override {
    // The name is resolved against the held descriptor, so the right parent is used even if its
    // path has since been renamed. A link in place of the subdirectory is refused.
    return hold(fd_, name.c_str(), O_NOFOLLOW, out);
  }

  // Shared by both ways of opening: dir_fd is AT_FDCWD for a path or a held directory's descriptor
  // for a name. out is set only on success.
  static int hold(int dir_fd, const char* path, int follow, std::unique_ptr<held_directory>& out) {
    const int fd = system_calls.openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow, 0);
    if (fd < 0) return errno;
    try {
      out = std::make_unique<posix_held_directory>(fd);
    } catch (const std::bad_alloc&) {
      // No object owns the descriptor yet when the allocation fails, so it is closed here.
      system_calls.close(fd);
      return ENOMEM;
    }
    return 0;
  }

 private:
  int fd_;
};

}  // namespace

int open_held_directory(const std::string& path, bool follow_link,
                        std::unique_ptr<held_directory>& out) {
  return posix_held_directory::hold(AT_FDCWD, path.empty() ? "." : path.c_str(),
                                    follow_link ? 0 : O_NOFOLLOW, out);
}

}  // namespace posix

}  // namespace kelvor
