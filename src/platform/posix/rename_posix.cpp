// The renames that never replace and the exchange (posix_rename.h).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/posix/posix_rename.h"
#include "platform/posix/system_calls.h"

namespace kelvor::posix {

int rename_without_replacing(int dir_fd, const char* from, const char* to) {
  if (system_calls.renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // The file system cannot rename without replacing: a new link fails
  // when the name exists, as that rename would.
  if (system_calls.linkat(dir_fd, from, dir_fd, to, 0) == 0) {
    if (system_calls.unlinkat(dir_fd, from, 0) == 0) return 0;
    const int err = last_error();
    (void)system_calls.unlinkat(dir_fd, to, 0);  // no second name left behind
    return err;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return last_error();
  // Nor links (FAT): a look just before the rename is all there is.
  struct stat st {};
  if (system_calls.fstatat(dir_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return system_calls.renameat(dir_fd, from, dir_fd, to) == 0 ? 0 : last_error();
}

int exchange_names(int dir_fd, const char* a, const char* b) {
  return system_calls.renameat2(dir_fd, a, dir_fd, b, RENAME_EXCHANGE) == 0 ? 0 : last_error();
}

}  // namespace kelvor::posix
