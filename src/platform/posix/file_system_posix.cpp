#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/entry_name.h"
#include "platform/file_system.h"
#include "platform/posix/posix_directory_listing.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/posix_held_file.h"
#include "platform/posix/system_calls.h"

namespace kelvor {

using posix::last_error;
using posix::system_calls;

namespace {

// The same bound the kernel sets on a path's links.
constexpr int max_link_hops = 40;

// A batch flushed together: a few hundred files keep a flush's fixed cost
// small per file and leave few files to recover after a kill. Each waiting
// update holds its file, its directory and its new file open; as many
// again while its batch is flushed and the next one fills, and once more
// until its deleted backup is closed (release_queue); some descriptors stay
// for everything else the run opens.
constexpr std::size_t batch_files = 256;
constexpr std::size_t descriptors_per_update = 9;
constexpr rlim_t descriptors_kept_free = 32;

int read_link(const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = system_calls.readlink(name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return last_error();
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return 0;
    }
    buffer.resize(buffer.size() * 2);  // the target may have been cut: read again
  }
}

// A link is followed freely when it is the process's own or the
// superuser's. Anyone else's lends no rights: it is followed only to a file
// of its own owner, so a link planted in a directory its owner may write
// never sends the run (the superuser's, say) to a file of another's.
int may_follow(const struct stat& link_status, std::optional<std::uint32_t>& lender) {
  const std::uint32_t owner = link_status.st_uid;
  if (owner == system_calls.geteuid() || owner == 0) return 0;
  if (lender && *lender != owner) return EACCES;  // no file has two owners
  lender = owner;
  return 0;
}

class posix_file_system final : public file_system {
 public:
  int status(const std::string& name, file_status& out) override {
    struct stat st {};
    if (system_calls.stat(name.c_str(), &st) != 0) return last_error();
    posix::to_file_status(st, out);
    return 0;
  }

  int resolve_link(const std::string& name, std::string& target) override {
    std::optional<std::uint32_t> lender;
    if (const int err = follow_link(name, target, lender); err != 0) return err;
    if (!lender) return 0;
    struct stat st {};
    if (system_calls.stat(target.c_str(), &st) != 0) return last_error();
    return st.st_uid == *lender ? 0 : EACCES;
  }

  int follow_link(const std::string& name, std::string& target,
                  std::optional<std::uint32_t>& lender) override {
    lender.reset();
    std::string current = name;
    for (int hop = 0; hop <= max_link_hops; ++hop) {
      struct stat st {};
      if (system_calls.lstat(current.c_str(), &st) != 0) return last_error();
      if (!S_ISLNK(st.st_mode)) {
        target = std::move(current);
        return 0;
      }
      if (const int err = may_follow(st, lender); err != 0) return err;
      std::string link_text;
      if (const int err = read_link(current, link_text); err != 0) return err;
      current = link_text.starts_with('/') ? link_text : directory_part(current) + link_text;
    }
    return ELOOP;
  }

  open_result open_stream(const std::string& name, stream_mode mode,
                          const create_options& options) override {
    return open_file_stream(name, mode, options);
  }

  int open_for_update(const std::string& name, access_need need,
                      std::unique_ptr<held_file>& out) override {
    return posix::open_held_file(name, need, out);
  }

  int open_for_reading(const std::string& name, std::unique_ptr<held_file>& out) override {
    return posix::open_held_file(name, access_need::read, out);
  }

  std::size_t files_per_flush() override {
    struct rlimit limit {};
    if (system_calls.descriptor_limit(&limit) != 0) return 1;
    if (limit.rlim_cur == RLIM_INFINITY) return batch_files;
    if (limit.rlim_cur <= descriptors_kept_free + descriptors_per_update) return 1;
    const auto room =
        static_cast<std::size_t>((limit.rlim_cur - descriptors_kept_free) / descriptors_per_update);
    return room < batch_files ? room : batch_files;
  }

  bool serves_several_threads() override { return true; }

  int list_directory(const std::string& path, bool follow_link,
                     std::vector<directory_entry>& out) override {
    return list_native_directory(path, follow_link, out);
  }

  int open_directory(const std::string& path, bool follow_link,
                     std::unique_ptr<held_directory>& out) override {
    return posix::open_held_directory(path, follow_link, out);
  }

  std::string error_text(int error_number) override {
    char buffer[256];
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    if (text == nullptr || std::string_view(text).starts_with("Unknown error")) {
      return "Unknown error";
    }
    return text;
  }
};

}  // namespace

file_system& native_file_system() {
  static posix_file_system fs;
  return fs;
}

}  // namespace kelvor
