#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"

namespace kelvor {

namespace {

class posix_file_system final : public file_system {
 public:
  int status(const std::string& name, file_status& out) override {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return errno;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.regular = S_ISREG(st.st_mode);
    out.access_time = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
    out.modification_time = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    out.owner = st.st_uid;
    out.group = st.st_gid;
    return 0;
  }

  int access_test(const std::string& name, access_need need) override {
    const int how = need == access_need::read_write ? (R_OK | W_OK) : W_OK;
    return ::access(name.c_str(), how) == 0 ? 0 : errno;
  }

  int remove_file(const std::string& name) override {
    return ::unlink(name.c_str()) == 0 ? 0 : errno;
  }

  int rename_file(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int set_times(const std::string& name, const file_time& access,
                const file_time& modification) override {
    const struct timespec times[2] = {{access.seconds, access.nanoseconds},
                                      {modification.seconds, modification.nanoseconds}};
    return ::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0 ? 0 : errno;
  }

  int set_mode(const std::string& name, std::uint32_t mode) override {
    return ::chmod(name.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
  }

  open_result open_stream(const std::string& name, stream_mode mode,
                          const create_options& options) override {
    return open_file_stream(name, mode, options);
  }

  std::string error_text(int error_number) override {
    char buffer[256];
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    return text ? text : "Unknown error";
  }
};

}  // namespace

file_system& native_file_system() {
  static posix_file_system fs;
  return fs;
}

}  // namespace kelvor
