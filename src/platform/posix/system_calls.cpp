// The system's own calls behind the table (system_calls.h). Variadic and
// overloaded calls get a wrapper of one fixed signature each.
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelvor::posix {

namespace {

// Being constexpr, this can fill the global table at compile time; the lambdas capture nothing, so
// each converts to a plain function pointer.
constexpr system_call_table system_calls_of_the_system() noexcept {
  // The designators must follow the order of the fields in system_call_table, or this does not
  // compile. A field left out does compile but holds a null pointer, which crashes at its first
  // call, so a new field needs its entry here as well.
  return {
      .open = [](const char* path, int flags, mode_t bits) { return ::open(path, flags, bits); },
      .openat = [](int dir_fd, const char* path, int flags,
                   mode_t bits) { return ::openat(dir_fd, path, flags, bits); },
      .close = ::close,
      .duplicate = [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); },
      .read = ::read,
      .pread = ::pread,
      .write = ::write,
      .pwrite = ::pwrite,
      .flock = ::flock,
      .close_on_exec = [](int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC); },
      .descriptor_limit = [](struct rlimit* out) { return ::getrlimit(RLIMIT_NOFILE, out); },
      .fsync = ::fsync,
      .syncfs = ::syncfs,
      .sync_file_range = ::sync_file_range,
      .fstat = [](int fd, struct stat* out) { return ::fstat(fd, out); },
      .fstatat = [](int dir_fd, const char* path, struct stat* out,
                    int flags) { return ::fstatat(dir_fd, path, out, flags); },
      .stat = [](const char* path, struct stat* out) { return ::stat(path, out); },
      .lstat = [](const char* path, struct stat* out) { return ::lstat(path, out); },
      .readlink = ::readlink,
      .fstatfs = [](int fd, struct statfs* out) { return ::fstatfs(fd, out); },
      .umask = ::umask,
      .fchmod = ::fchmod,
      .fchown = ::fchown,
      .futimens = ::futimens,
      .fgetxattr = ::fgetxattr,
      .fsetxattr = ::fsetxattr,
      .fremovexattr = ::fremovexattr,
      .flistxattr = ::flistxattr,
      .acl_get_fd = ::acl_get_fd,
      .acl_set_fd = ::acl_set_fd,
      .renameat = ::renameat,
      .renameat2 = ::renameat2,
      .linkat = ::linkat,
      .unlinkat = ::unlinkat,
      .unlink = ::unlink,
      .mkstemp = ::mkstemp,
      .fdopendir = ::fdopendir,
      .readdir = [](DIR* dir) { return ::readdir(dir); },
      .rewinddir = ::rewinddir,
      .closedir = ::closedir,
      .getcwd = ::getcwd,
      .geteuid = ::geteuid,
      .getpwuid_r = ::getpwuid_r,
      .getgrgid_r = ::getgrgid_r,
      .sched_getaffinity = ::sched_getaffinity,
      .sysconf = ::sysconf,
  };
}

}  // namespace

// Builds a new table on each call instead of copying system_calls, so entries swapped there do not
// show in the result, which can serve to put them back.
system_call_table real_system_calls() noexcept { return system_calls_of_the_system(); }

// constinit makes the compiler refuse any initializer that would have to run at start-up, so the
// table is already filled when constructors of static objects in other files call through it. It
// is not const, since its entries can be swapped.
constinit system_call_table system_calls = system_calls_of_the_system();

}  // namespace kelvor::posix
