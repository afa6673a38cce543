#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_trust.h"
#include "platform/posix/system_calls.h"

namespace kelvor {

using posix::system_calls;

namespace {

constexpr std::size_t lookup_buffer_size = 16384;

// Whether `group` is the private group of the user `owner`: the user's own
// primary group, named after the user, with no other member. Systems that
// give every user such a group make files group-writable by default
// (umask 002), and that write bit lets nobody else in.
bool private_group_of(std::uint32_t owner, std::uint32_t group) {
  std::vector<char> user_buffer(lookup_buffer_size);
  struct passwd user {};
  struct passwd* found_user = nullptr;
  if (system_calls.getpwuid_r(owner, &user, user_buffer.data(), user_buffer.size(),
                              &found_user) != 0 ||
      found_user == nullptr || user.pw_gid != group) {
    return false;
  }
  std::vector<char> group_buffer(lookup_buffer_size);
  struct group entry {};
  struct group* found_group = nullptr;
  if (system_calls.getgrgid_r(group, &entry, group_buffer.data(), group_buffer.size(),
                              &found_group) != 0 ||
      found_group == nullptr || std::strcmp(entry.gr_name, user.pw_name) != 0) {
    return false;
  }
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, user.pw_name) != 0) return false;
  }
  return true;
}

}  // namespace

file_trust trust_of(const file_status& status, bool directory) {
  if (status.owner != system_calls.geteuid() && status.owner != 0) return file_trust::other_owner;
  const bool sticky = (status.mode & S_ISVTX) != 0;
  if (directory && sticky) return file_trust::trusted;
  if ((status.mode & S_IWOTH) != 0) return file_trust::others_may_write;
  if ((status.mode & S_IWGRP) != 0 && !private_group_of(status.owner, status.group)) {
    return file_trust::others_may_write;
  }
  return file_trust::trusted;
}

bool left_by_another_user(const file_status& file, const file_status& directory) {
  const bool shared = (directory.mode & S_ISVTX) != 0 && (directory.mode & (S_IWOTH | S_IWGRP)) != 0;
  return shared && file.owner != system_calls.geteuid() && file.owner != 0;
}

}  // namespace kelvor
