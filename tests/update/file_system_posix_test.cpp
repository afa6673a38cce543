// The POSIX file system on a real temporary directory: what the update
// relies on beyond the plain system calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::temp_dir;

file_system& fs() { return native_file_system(); }

// Uses lstat, so a symbolic link is described itself and not its target. On failure the test is
// marked failed and a zeroed struct comes back.
struct stat stat_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets the process's umask for one test.
class scoped_umask {
 public:
  // umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
  // whole process, so it also affects files that other code creates meanwhile.
  explicit scoped_umask(mode_t mask) : old_(::umask(mask)) {}
  ~scoped_umask() { ::umask(old_); }
  scoped_umask(const scoped_umask&) = delete;
  scoped_umask& operator=(const scoped_umask&) = delete;

 private:
  mode_t old_;
};

// The owner and group are the process's own, so tests about permission bits do not depend on the
// right to give files away.
file_status status_with_mode(std::uint32_t mode) {
  file_status status;
  status.mode = mode;
  status.owner = ::geteuid();
  status.group = ::getegid();
  return status;
}

// Returns false both when the file cannot be created and when closing it reports an error. `text`
// ends at its first NUL.
bool write_successor(const std::string& name, const file_status& replaced, const char* text) {
  auto created = fs().create_successor(name, stream_mode::write_binary, replaced);
  if (!created.stream) return false;
  for (const char* p = text; *p; ++p) created.stream->put(*p);
  return created.stream->close() == 0;
}

// Also holds for the superuser, whom the kernel's own access check would let write here. The
// answer therefore has to depend on the mode bits, and it changes to 0 as soon as the owner's
// write bit is back.
TEST(PosixAccessTest, AFileWithoutWriteBitsIsReadOnlyForEveryone) {
  temp_dir dir;
  const auto path = dir.write("ro.vyk", "x");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(fs().access_test(path.string(), access_need::read_write), EACCES);
  EXPECT_EQ(fs().access_test(path.string(), access_need::write), EACCES);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  EXPECT_EQ(fs().access_test(path.string(), access_need::read_write), 0);
  EXPECT_EQ(fs().access_test((dir / "missing").string(), access_need::write), ENOENT);
}

// Covers a link to an existing file, a link to nothing, and a plain file. Each must fail with
// EEXIST; following the second link would create "nowhere", which the last check rules out.
TEST(PosixCreateSuccessor, NeverWritesThroughAnythingAtTheName) {
  temp_dir dir;
  dir.write("victim", "precious");
  std::filesystem::create_symlink(dir / "victim", dir / "planted");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  dir.write("taken", "old");
  for (const char* name : {"planted", "dangling", "taken"}) {
    const auto created = fs().create_successor((dir / name).string(), stream_mode::write_text,
                                               status_with_mode(0644));
    EXPECT_FALSE(created.stream) << name;
    EXPECT_EQ(created.error, EEXIST) << name;
  }
  EXPECT_EQ(dir.read("victim"), "precious");
  EXPECT_EQ(dir.read("taken"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// The mode given at creation is narrowed by the umask: 0666 under 022 would end as 0644. The
// expected bits can thus only come from setting them explicitly afterwards.
TEST(PosixCreateSuccessor, TakesThePermissionBitsOfTheOldFileWhateverTheUmask) {
  temp_dir dir;
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    scoped_umask umask(mask);
    for (const std::uint32_t mode : {0600u, 0755u, 0666u, 0640u, 0444u}) {
      // The numbers are printed in decimal, so mode 0600 under umask 022 gives "384-18". Each
      // combination needs its own name, as an existing one would be refused.
      std::string leaf = std::to_string(mode);
      leaf += '-';
      leaf += std::to_string(mask);
      const auto name = (dir / leaf).string();
      // The set-user-ID bit is added to the old file's mode and must not reach the new file. Mode
      // 0444 also shows that a read-only result can still be filled.
      ASSERT_TRUE(write_successor(name, status_with_mode(mode | 04000), "data"));
      EXPECT_EQ(stat_of(name).st_mode & 07777, mode) << std::oct << mode << " umask " << mask;
    }
  }
}

// A run killed half way must leave a file the next run will not take for a
// finished one (and so delete the backup beside it as stale).
TEST(PosixCreateSuccessor, HasNoPermissionBitsUntilItsContentsAreComplete) {
  // The bits may appear at either of two points, so the loop runs once with a sync before the
  // close and once with the close alone.
  temp_dir dir;
  for (const bool synced : {false, true}) {
    const auto name = (dir / (synced ? "synced" : "closed")).string();
    auto created = fs().create_successor(name, stream_mode::write_binary, status_with_mode(0644));
    ASSERT_TRUE(created.stream) << name;
    for (const char c : std::string_view("data")) created.stream->put(c);
    EXPECT_EQ(stat_of(name).st_mode & 07777, 0u) << name;
    // The access test is what makes an unfinished file look unusable, even to the superuser.
    EXPECT_EQ(fs().access_test(name, access_need::read_write), EACCES) << name;
    if (synced) {
      // After a successful sync the bits are there although the stream is still open, and the
      // close must leave them as they are.
      ASSERT_EQ(created.stream->sync(), 0);
      EXPECT_EQ(stat_of(name).st_mode & 07777, 0644u) << name;
    }
    ASSERT_EQ(created.stream->close(), 0) << name;
    EXPECT_EQ(stat_of(name).st_mode & 07777, 0644u) << name;
    EXPECT_EQ(testing::read_file(name), "data");
  }
}

TEST(PosixCreateSuccessor, CarriesOwnerAndGroupWhereItMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
  temp_dir dir;
  file_status replaced = status_with_mode(0640);
  replaced.owner = 1234;
  replaced.group = 5678;
  const auto name = (dir / "owned").string();
  ASSERT_TRUE(write_successor(name, replaced, "data"));
  const auto st = stat_of(name);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The old group bits were meant for the old group. If the new file belongs to someone else,
// keeping them would open it to a different group, so 0664 shrinks to 0600.
TEST(PosixCreateSuccessor, DropsGroupAndOtherBitsWhenTheOwnerCannotBeCarried) {
  temp_dir dir;
  // mkdtemp makes the directory with mode 0700, so without this the child running as another user
  // could not create a file in it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto name = (dir / "foreign").string();
  file_status replaced;
  replaced.mode = 0664;
  // An ordinary user takes the next user id as the foreign owner. The superuser takes 0, which is
  // foreign to the child that drops to 65534.
  replaced.owner = ::geteuid() == 0 ? 0 : ::geteuid() + 1;  // someone else
  replaced.group = replaced.owner;
  if (::geteuid() == 0) {
    // The superuser may give files away, so an ordinary user has to try.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group is changed first, while the process still has the right to do so. Exit status 2
      // means the identity could not be changed, 1 that the file could not be written.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(write_successor(name, replaced, "data") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    ASSERT_TRUE(write_successor(name, replaced, "data"));
  }
  EXPECT_EQ(stat_of(name).st_mode & 07777, 0600u);
  EXPECT_EQ(testing::read_file(name), "data");
}

// Links with relative targets, one with an absolute target, a loop and a dangling one. A relative
// target counts from the directory of the link that holds it, not from the working directory.
TEST(PosixResolveLink, FollowsChainsFromEachLinksOwnDirectory) {
  temp_dir dir;
  dir.write("data/orders.vyk", "x");
  std::filesystem::create_directories(dir / "links");
  std::filesystem::create_symlink("../data/orders.vyk", dir / "links/first");
  std::filesystem::create_symlink("first", dir / "links/second");
  std::filesystem::create_symlink(dir / "links/second", dir / "absolute");
  std::filesystem::create_symlink("loop-b", dir / "loop-a");
  std::filesystem::create_symlink("loop-a", dir / "loop-b");
  std::filesystem::create_symlink("gone", dir / "dangling");
  const std::string base = dir.path().string() + "/";

  std::string target;
  ASSERT_EQ(fs().resolve_link(base + "links/second", target), 0);
  // "second" leads to "links/first", whose target is joined to "links/" as it stands. The ".."
  // remains in the result, since the path is not normalised.
  EXPECT_EQ(target, base + "links/../data/orders.vyk");
  ASSERT_EQ(fs().resolve_link(base + "absolute", target), 0);
  EXPECT_EQ(target, base + "links/../data/orders.vyk");
  // A name that is no link comes back exactly as spelled, with its "./" kept.
  ASSERT_EQ(fs().resolve_link(base + "data/./orders.vyk", target), 0);
  EXPECT_EQ(target, base + "data/./orders.vyk");
  EXPECT_EQ(fs().resolve_link(base + "loop-a", target), ELOOP);
  // The end of the chain has to exist; reading the link alone is not enough for success.
  EXPECT_EQ(fs().resolve_link(base + "dangling", target), ENOENT);
}

// The target already exists here, so the call must replace it, and the backup name must be gone
// afterwards.
TEST(PosixReplaceFile, PutsTheOldFileBackOverWhateverHoldsTheName) {
  temp_dir dir;
  dir.write("orders.&&&", "old");
  dir.write("orders.vyk", "partial");
  EXPECT_EQ(fs().replace_file((dir / "orders.&&&").string(), (dir / "orders.vyk").string()), 0);
  EXPECT_EQ(dir.read("orders.vyk"), "old");
  EXPECT_FALSE(dir.exists("orders.&&&"));
}

TEST(PosixSetTimes, KeepsNanoseconds) {
  temp_dir dir;
  const auto name = dir.write("t", "x").string();
  // The access time comes first, then the modification time. The values differ in both parts, so
  // swapped arguments would show, as would rounding to microseconds, which turns 123456789 into
  // 123456000.
  ASSERT_EQ(fs().set_times(name, {1000000000, 123456789}, {1100000000, 987654321}), 0);
  file_status status;
  ASSERT_EQ(fs().status(name, status), 0);
  EXPECT_EQ(status.access_time, (file_time{1000000000, 123456789}));
  EXPECT_EQ(status.modification_time, (file_time{1100000000, 987654321}));
}

// The argument names a file, but its parent directory is what gets synced. "orders.vyk" is never
// created, and a plain name stands for the current directory; only a missing parent gives ENOENT.
TEST(PosixSyncDirectory, WorksForPlainAndDirectoryNames) {
  temp_dir dir;
  EXPECT_EQ(fs().sync_directory("orders.vyk"), 0);
  EXPECT_EQ(fs().sync_directory((dir / "orders.vyk").string()), 0);
  EXPECT_EQ(fs().sync_directory((dir / "missing/orders.vyk").string()), ENOENT);
}

TEST(PosixErrorText, IsTheStandardTextOrUnknownError) {
  EXPECT_EQ(fs().error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(fs().error_text(EACCES), "Permission denied");
  // Unknown numbers give a fixed text without the number, unlike the C library's strerror, which
  // commonly appends it.
  EXPECT_EQ(fs().error_text(99999), "Unknown error");
  EXPECT_EQ(fs().error_text(-1), "Unknown error");
}

}  // namespace
}  // namespace kelvor
