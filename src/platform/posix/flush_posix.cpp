/*
 * Flushes a file, a directory or a whole file system, returning 0 or an error number; ENOSYS means
 * the whole flush was not tried.
 */
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/posix/posix_flush.h"
#include "platform/posix/system_calls.h"

namespace kelvor::posix {

namespace {

#ifdef __linux__
bool flushes_whole(int fd) {
  struct statfs fs {};
  if (system_calls.fstatfs(fd, &fs) != 0) return false;
  // Where long has 32 bits, 0x9123683E would be negative in a signed f_type; the cast lets it
  // match.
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

}  // namespace

int flush_file(int fd) { return system_calls.fsync(fd) == 0 ? 0 : last_error(); }

int flush_directory(int dir_fd) {
  const int result = flush_file(dir_fd);
  // Some file systems cannot fsync a directory: that counts as done, while EIO, say, is still
  // returned.
  return result == EINVAL || result == ENOTSUP ? 0 : result;
}

int flush_file_system([[maybe_unused]] int fd) {
#ifdef __linux__
  if (!flushes_whole(fd)) return ENOSYS;
  return system_calls.syncfs(fd) == 0 ? 0 : last_error();
#else
  return ENOSYS;
#endif
}

}  // namespace kelvor::posix
