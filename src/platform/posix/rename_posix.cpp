// The renames that never replace and the exchange (posix_rename.h).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/posix_rename.h"

namespace kelvor::posix {

namespace {

int system_rename2(int from_dir, const char* from, int to_dir, const char* to,
                   unsigned int flags) {
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

std::atomic<rename2_call> rename2{system_rename2};

int last_error() { return errno != 0 ? errno : EIO; }

}  // namespace

void use_rename2_call(rename2_call call) { rename2 = call != nullptr ? call : system_rename2; }

int rename_without_replacing(int dir_fd, const char* from, const char* to) {
  if (rename2.load()(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // The file system cannot rename without replacing: a new link fails
  // when the name exists, as that rename would.
  if (::linkat(dir_fd, from, dir_fd, to, 0) == 0) {
    if (::unlinkat(dir_fd, from, 0) == 0) return 0;
    const int err = last_error();
    (void)::unlinkat(dir_fd, to, 0);  // no second name left behind
    return err;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return last_error();
  // Nor links (FAT): a look just before the rename is all there is.
  struct stat st {};
  if (::fstatat(dir_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir_fd, from, dir_fd, to) == 0 ? 0 : last_error();
}

int exchange_names(int dir_fd, const char* a, const char* b) {
  return rename2.load()(dir_fd, a, dir_fd, b, RENAME_EXCHANGE) == 0 ? 0 : last_error();
}

}  // namespace kelvor::posix
