#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/posix/posix_error.h"
#include "platform/posix/posix_open.h"
#include "platform/posix/posix_successor.h"
#include "platform/posix/posix_update_mark.h"
#include "platform/posix/system_calls.h"
#include "platform/successor_bits.h"

namespace kelvor::posix {

namespace {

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
    if (!std::string_view(name).starts_with(user_prefix) ||
        name == std::string_view(update_mark_name)) {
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
  if (system_calls.fchown(fd, static_cast<uid_t>(replaced.owner),
                          static_cast<gid_t>(replaced.group)) == 0) {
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
// -p), then exactly the old access ACL or none, then its permission bits,
// then the old file's user attributes: the kernel lets no one but the
// superuser set those on a file without a write bit for them, as the new
// file is until then.
class successor_completion final : public completion {
 public:
  successor_completion(mode_t bits, const successor_request& request, acl_t carried_acl,
                       bool drop_inherited_acl, int attributes_from)
      : bits_(bits),
        preserve_(request.preserve_stamps),
        access_time_(request.replaced.access_time),
        modification_time_(request.replaced.modification_time),
        acl_(carried_acl),
        drop_inherited_acl_(drop_inherited_acl),
        attributes_from_(attributes_from) {}

  int complete(int fd) noexcept override {
    if (preserve_) {
      // Best effort, as the times of any update: the contents are what count.
      const struct timespec times[2] = {
          {access_time_.seconds, access_time_.nanoseconds},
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
    if (const int err = give_final_bits(fd, bits_); err != 0) return err;
    copy_user_attributes(attributes_from_, fd);
    return 0;
  }

 private:
  mode_t bits_;
  bool preserve_;
  file_time access_time_;
  file_time modification_time_;
  acl_owner acl_;
  bool drop_inherited_acl_;
  int attributes_from_;  // the held file's descriptor, which outlives this
};

}  // namespace

int create_successor_file(int dir_fd, const char* leaf, int held_fd,
                          const successor_request& request, new_successor& out) {
  // No permission bits at all until the contents are complete: a run
  // killed half way leaves a file that the next run refuses as read-only,
  // instead of taking the backup next to it for stale and deleting the
  // only whole copy. The descriptor may write all the same.
  const int fd = open_at(dir_fd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (fd < 0) return last_error();
  // Another run that opens the new name before it is complete finds it busy.
  (void)system_calls.flock(fd, LOCK_EX | LOCK_NB);
  out.known = system_calls.fstat(fd, &out.status) == 0;
  const ownership_carried carry = carry_ownership(fd, request.replaced);
  const bool carried = carry == ownership_carried::both;
  const auto bits =
      static_cast<mode_t>(successor_bits(request.replaced.mode, carry, request.preserve_stamps));
  const bool carries_acl = carried && has_extended_acl(held_fd);
  acl_t acl = carries_acl ? system_calls.acl_get_fd(held_fd) : nullptr;
  if (carries_acl && acl == nullptr) {
    const int err = last_error();
    system_calls.close(fd);
    return err;
  }
  const bool drop_inherited = acl == nullptr && has_extended_acl(fd);
  try {
    out.on_complete =
        std::make_unique<successor_completion>(bits, request, acl, drop_inherited, held_fd);
  } catch (const std::bad_alloc&) {
    if (acl != nullptr) ::acl_free(acl);
    system_calls.close(fd);
    return ENOMEM;
  }
  out.fd = fd;
  return 0;
}

}  // namespace kelvor::posix
