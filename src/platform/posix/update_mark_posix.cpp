/*
 * Keeps the mark as one extended attribute, reached through the file's descriptor, so a rename of
 * the file does not matter.
 */
#include <sys/xattr.h>

#include <cerrno>
#include <climits>

#include "platform/posix/posix_error.h"
#include "platform/posix/posix_update_mark.h"
#include "platform/posix/system_calls.h"

namespace kelvor::posix {

int set_mark(int fd, std::string_view owner) {
  return system_calls.fsetxattr(fd, update_mark_name, owner.data(), owner.size(), 0) == 0
             ? 0
             : last_error();
}

int clear_mark(int fd) {
  return system_calls.fremovexattr(fd, update_mark_name) == 0 || errno == ENODATA ? 0
                                                                                  : last_error();
}

update_mark mark_of(int fd) {
  // A size of 0 asks only for the value's length, so even an empty value counts as present.
  if (system_calls.fgetxattr(fd, update_mark_name, nullptr, 0) >= 0) return update_mark::present;
  return errno == ENODATA ? update_mark::absent : update_mark::cannot_tell;
}

int mark_owner_of(int fd, std::string& owner) {
  char value[NAME_MAX + 1];
  const ssize_t size = system_calls.fgetxattr(fd, update_mark_name, value, sizeof value);
  // ERANGE means that the value exceeds the buffer's NAME_MAX + 1 bytes; the mark exists, so the
  // owner becomes empty and the result is 0.
  if (size < 0 && errno != ERANGE) return last_error();
  owner.assign(value, size < 0 ? 0 : static_cast<std::size_t>(size));
  return 0;
}

}  // namespace kelvor::posix
