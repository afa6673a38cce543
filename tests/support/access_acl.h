// Access and default ACLs of real files, for the POSIX tests: set from the
// short text form ("u::rw-,u:1234:r--,..."), and read as the raw bytes the
// file system keeps, so two files' ACLs compare exactly.
#pragma once

#include <sys/acl.h>
#include <sys/xattr.h>

#include <filesystem>
#include <string>

namespace kelvor::testing {

// "" when the file has no access ACL beyond its permission bits.
inline std::string access_acl(const std::filesystem::path& path) {
  char buffer[4096];
  const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// False where the file system keeps no ACLs.
inline bool set_acl(const std::filesystem::path& path, acl_type_t type, const char* text) {
  const acl_t acl = ::acl_from_text(text);
  if (acl == nullptr) return false;
  const bool done = ::acl_set_file(path.c_str(), type, acl) == 0;
  ::acl_free(acl);
  return done;
}

}  // namespace kelvor::testing
