// The POSIX file system on a real temporary directory: what the update
// relies on beyond the plain system calls.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "support/system_call_faults.h"
#include "support/temp_dir.h"
#include "support/access_acl.h"

namespace kelvor {
namespace {

using testing::access_acl;
using testing::set_acl;
using testing::temp_dir;

// The returned reference is not owned here. The file system is the real one, so whatever a test
// changes beneath it (the umask, the current directory, the table of system calls) reaches the
// whole process and has to be put back before the next test.
file_system& fs() { return native_file_system(); }

// Looks with lstat, so a link is described itself and not its target. A failure is recorded but
// does not stop the test: the caller then gets a zeroed struct, whose mode reads as no bits at
// all.
struct stat stat_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets the process's umask for one test.
class scoped_umask {
 public:
  // umask() sets the new mask and returns the old one in one call, which is why the old mask is
  // captured here and not read beforehand.
  explicit scoped_umask(mode_t mask) : old_(::umask(mask)) {}
  ~scoped_umask() { ::umask(old_); }
  // A copy would restore the old mask a second time, possibly in the middle of another test's
  // scope.
  scoped_umask(const scoped_umask&) = delete;
  scoped_umask& operator=(const scoped_umask&) = delete;

 private:
  mode_t old_;
};

// Takes the process's own effective owner and group, so that carrying them over needs no
// privilege. Tests of a foreign owner overwrite these fields afterwards.
file_status status_with_mode(std::uint32_t mode) {
  file_status status;
  status.mode = mode;
  status.owner = ::geteuid();
  status.group = ::getegid();
  return status;
}

// Expects the open to succeed; a failure is recorded with the path. Tests that want the open to
// fail call open_for_update themselves and look at its error.
std::unique_ptr<held_file> hold(const std::filesystem::path& path,
                                access_need need = access_need::read_write) {
  std::unique_ptr<held_file> held;
  EXPECT_EQ(fs().open_for_update(path.string(), need, held), 0) << path;
  return held;
}

// The access test an update makes: the open, then the held file's own look.
int access_of(const std::string& name, access_need need) {
  // An error of the open comes back as it is and ends the look. The caller cannot tell which of
  // the two steps gave an EACCES, and the held file is let go on return, so repeated calls do not
  // pile up descriptors.
  std::unique_ptr<held_file> held;
  if (const int err = fs().open_for_update(name, need, held); err != 0) return err;
  return held->access_test(need);
}

// The successor that an update creates, as the successor of a file whose
// status was `replaced`: it is created through a file held beside it, which
// anyone may open.
open_result create_successor(const std::string& name, const file_status& replaced,
                             bool preserve_stamps = false) {
  // The held file lies in the successor's own directory under a fixed name. The first call in a
  // directory creates it and later calls find it there, so a test must not use the name "held" for
  // anything else.
  const auto held_name = std::filesystem::path(name).parent_path() / "held";
  if (!std::filesystem::exists(held_name)) {
    // The bits are set by a chmod after the creation, because the umask would trim them at the
    // creation: under 077 a file asked for with 0666 ends up with 0600.
    testing::write_file(held_name, "");
    ::chmod(held_name.c_str(), 0666);
  }
  std::unique_ptr<held_file> held;
  if (const int err = fs().open_for_update(held_name.string(), access_need::read_write, held);
      err != 0) {
    // A failed open of the held file is reported in the same form as a failed creation, with no
    // stream, so callers need to check one result.
    return {nullptr, err};
  }
  // The held file is destroyed as this returns, while the stream lives on. The callers write and
  // close through it afterwards, so a successor's stream must not depend on the held file still
  // being there.
  return held->create_successor(name, stream_mode::write_binary, {replaced, preserve_stamps});
}

// False means that either the creation or the close failed. What put() meets is not looked at
// here; the close decides. The plain bool also lets a forked child turn the outcome into its exit
// status.
bool write_successor(const std::string& name, const file_status& replaced, const char* text) {
  auto created = create_successor(name, replaced);
  if (!created.stream) return false;
  for (const char* p = text; *p; ++p) created.stream->put(*p);
  return created.stream->close() == 0;
}

// Run as root, the open itself succeeds whatever the bits say, so EACCES then has to come from the
// held file's look at the bits. The missing file shows the other path: ENOENT straight from the
// open.
TEST(PosixAccessTest, AFileWithoutWriteBitsIsReadOnlyForEveryone) {
  temp_dir dir;
  const auto path = dir.write("ro.vyk", "x");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(access_of(path.string(), access_need::read_write), EACCES);
  EXPECT_EQ(access_of(path.string(), access_need::write), EACCES);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  EXPECT_EQ(access_of(path.string(), access_need::read_write), 0);
  EXPECT_EQ(access_of((dir / "missing").string(), access_need::write), ENOENT);
}

TEST(PosixSuccessor, NeverWritesThroughAnythingAtTheName) {
  temp_dir dir;
  dir.write("victim", "precious");
  std::filesystem::create_symlink(dir / "victim", dir / "planted");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  dir.write("taken", "old");
  // The three names are a link to an existing file, a link to nothing and a plain file. A creation
  // that followed links would overwrite "victim" through the first and bring "nowhere" into being
  // through the second.
  for (const char* name : {"planted", "dangling", "taken"}) {
    const auto created = create_successor((dir / name).string(), status_with_mode(0644));
    EXPECT_FALSE(created.stream) << name;
    EXPECT_EQ(created.error, EEXIST) << name;
  }
  EXPECT_EQ(dir.read("victim"), "precious");
  EXPECT_EQ(dir.read("taken"), "old");
  // exists() follows links, but "nowhere" is the dangling link's target and not the link, so this
  // tells whether the refused creation left a file there.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(PosixSuccessor, TakesThePermissionBitsOfTheOldFileWhateverTheUmask) {
  temp_dir dir;
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    scoped_umask umask(mask);
    // The bits have to be set apart from the creation: 0666 created under umask 077 would give
    // 0600. 0444 shows that a successor without write bits can still be filled, since its
    // descriptor was opened before they were set.
    for (const std::uint32_t mode : {0600u, 0755u, 0666u, 0640u, 0444u}) {
      // The leaf is made of decimal numbers: 0600 under 022 gives "384-18", and 0600 under 077
      // gives "384-63". Each pair needs a name of its own, because a successor is refused where a
      // file exists.
      std::string leaf = std::to_string(mode);
      leaf += '-';
      leaf += std::to_string(mask);
      const auto name = (dir / leaf).string();
      // The old file is also given the setuid bit, which must be gone afterwards: 04755 goes in
      // and 0755 is expected, as the stamps are not preserved here.
      ASSERT_TRUE(write_successor(name, status_with_mode(mode | 04000), "data"));
      EXPECT_EQ(stat_of(name).st_mode & 07777, mode) << std::oct << mode << " umask " << mask;
    }
  }
}

// A run killed half way must leave a file the next run will not take for a
// finished one (and so delete the backup beside it as stale).
TEST(PosixSuccessor, HasNoPermissionBitsUntilItsContentsAreComplete) {
  temp_dir dir;
  // Two steps can complete the contents: a sync before the close, or the close alone. Both have to
  // publish the permission bits.
  for (const bool synced : {false, true}) {
    const auto name = (dir / (synced ? "synced" : "closed")).string();
    auto created = create_successor(name, status_with_mode(0644));
    ASSERT_TRUE(created.stream) << name;
    for (const char c : std::string_view("data")) created.stream->put(c);
    // Looked at after the bytes were put but before any sync or close. The open descriptor goes on
    // writing without any bits on the file, and the access test answers EACCES, even to root,
    // because it goes by the bits.
    EXPECT_EQ(stat_of(name).st_mode & 07777, 0u) << name;
    EXPECT_EQ(access_of(name, access_need::read_write), EACCES) << name;
    if (synced) {
      ASSERT_EQ(created.stream->sync(), 0);
      // The bits are there once the sync returns, with the stream still open. The close that
      // follows must leave them as they are.
      EXPECT_EQ(stat_of(name).st_mode & 07777, 0644u) << name;
    }
    ASSERT_EQ(created.stream->close(), 0) << name;
    EXPECT_EQ(stat_of(name).st_mode & 07777, 0644u) << name;
    EXPECT_EQ(testing::read_file(name), "data");
  }
}

TEST(PosixSuccessor, CarriesOwnerAndGroupWhereItMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
  temp_dir dir;
  file_status replaced = status_with_mode(0640);
  // The ids need no accounts behind them, since chown takes bare numbers. With owner and group
  // both carried, the group's read bit in 0640 still speaks of the same group and may stay.
  replaced.owner = 1234;
  replaced.group = 5678;
  const auto name = (dir / "owned").string();
  ASSERT_TRUE(write_successor(name, replaced, "data"));
  const auto st = stat_of(name);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(PosixSuccessor, DropsGroupAndOtherBitsWhenTheOwnerCannotBeCarried) {
  temp_dir dir;
  // The directory is opened to everyone because, when the test runs as root, the child creates its
  // files in it as user 65534.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto name = (dir / "foreign").string();
  file_status replaced;
  replaced.mode = 0664;
  // An owner the writing process cannot give a file to: root for the child that has dropped its
  // rights, or the next user id for an ordinary user.
  replaced.owner = ::geteuid() == 0 ? 0 : ::geteuid() + 1;  // someone else
  replaced.group = replaced.owner;
  if (::geteuid() == 0) {
    // The superuser may give files away, so an ordinary user has to try.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is dropped first, since after setuid the process may no longer change it. Exit
    // status 2 means the rights could not be dropped, 1 that the write failed. _exit skips the
    // destructors, so the child does not delete the temporary directory that the parent still
    // looks at.
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(write_successor(name, replaced, "data") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    ASSERT_TRUE(write_successor(name, replaced, "data"));
  }
  // 0664 keeps its owner part, 0600. The new file belongs to the writer's group, so the old group
  // bits would give access to other people than before.
  EXPECT_EQ(stat_of(name).st_mode & 07777, 0600u);
  EXPECT_EQ(testing::read_file(name), "data");
}

// With -p the times to the nanosecond, set through the new file's
// descriptor once its contents are complete.
TEST(PosixSuccessor, KeepsTheTimesToTheNanosecond) {
  temp_dir dir;
  file_status replaced = status_with_mode(0644);
  replaced.access_time = {1000000000, 123456789};
  replaced.modification_time = {1100000000, 987654321};
  const auto name = (dir / "a.new").string();
  // The last argument asks for the stamps to be preserved. The times are looked at after the
  // close, as a write after setting them would move the modification time again.
  auto created = create_successor(name, replaced, true);
  ASSERT_TRUE(created.stream);
  ASSERT_EQ(created.stream->close(), 0);
  file_status status;
  ASSERT_EQ(fs().status(name, status), 0);
  // Both parts are compared: a time cut to microseconds would come back as 123456000 nanoseconds
  // and fail here.
  EXPECT_EQ(status.access_time, (file_time{1000000000, 123456789}));
  EXPECT_EQ(status.modification_time, (file_time{1100000000, 987654321}));
}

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
  // "second" leads to "first", and that to "../data/orders.vyk", which is put behind the directory
  // of the link it was read from. The ".." stays in the result: the path is joined and not tidied
  // up, so a caller must not compare it with a normalized name.
  EXPECT_EQ(target, base + "links/../data/orders.vyk");
  ASSERT_EQ(fs().resolve_link(base + "absolute", target), 0);
  EXPECT_EQ(target, base + "links/../data/orders.vyk");
  // A name that is no link comes back letter for letter, "./" included.
  ASSERT_EQ(fs().resolve_link(base + "data/./orders.vyk", target), 0);
  EXPECT_EQ(target, base + "data/./orders.vyk");
  // A ring of links ends in ELOOP instead of running on, and a link to nothing in ENOENT, because
  // resolve_link also looks at the target.
  EXPECT_EQ(fs().resolve_link(base + "loop-a", target), ELOOP);
  EXPECT_EQ(fs().resolve_link(base + "dangling", target), ENOENT);
}

// A link lends no rights: someone else's link, even in their own
// directory, leads only to a file of theirs.
TEST(PosixResolveLink, FollowsAnothersLinkOnlyToAFileOfTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a link away";
  temp_dir dir;
  dir.write("shared/theirs", "x");
  dir.write("shared/root-only", "x");
  ASSERT_EQ(::chown((dir / "shared").c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chown((dir / "shared/theirs").c_str(), 4242, 4242), 0);
  struct link_case {
    const char* leaf;
    const char* to;
    uid_t owner;
    int resolved;  // resolve_link, which looks at the target by name
    int followed;  // follow_link, which leaves that look to the caller
    std::optional<std::uint32_t> lender;
  };
  // The order matters: "via-root" and "two-lenders" lead through "to-theirs", which the first pass
  // creates and leaves in place. Root's own links name no lender. "to-root-only" is followed with
  // lender 4242, but resolving it fails, as its target is root's. "two-lenders" meets 4343 and
  // then 4242, and fails both ways.
  const link_case cases[] = {
      {"to-theirs", "theirs", 4242, 0, 0, 4242},
      {"to-root-only", "root-only", 4242, EACCES, 0, 4242},
      {"roots-own", "theirs", 0, 0, 0, std::nullopt},
      {"via-root", "to-theirs", 0, 0, 0, 4242},  // a chain keeps what it met
      {"two-lenders", "to-theirs", 4343, EACCES, EACCES, std::nullopt},
  };
  for (const link_case& c : cases) {
    const auto link = dir / "shared" / c.leaf;
    std::filesystem::create_symlink(c.to, link);
    // lchown gives away the link itself; chown would follow it and change the owner of the target
    // that the other cases rely on.
    ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0) << c.leaf;
    std::string resolved;
    EXPECT_EQ(fs().resolve_link(link.string(), resolved), c.resolved) << c.leaf;
    std::optional<std::uint32_t> lender;
    EXPECT_EQ(fs().follow_link(link.string(), resolved, lender), c.followed) << c.leaf;
    // The lender is compared where the following succeeded; after an error its value is not part
    // of what is tested.
    if (c.followed == 0) {
      EXPECT_EQ(lender, c.lender) << c.leaf;
    }
  }
}

// A name without a directory part flushes the current directory.
TEST(PosixHeldFile, FlushesItsDirectoryWhereverTheNameLies) {
  temp_dir dir;
  const auto path = dir.write("sub/a.vyk", "x");
  EXPECT_EQ(hold(path)->sync_directory(), 0);
  const auto before = std::filesystem::current_path();
  // The current directory belongs to the whole process. It is put back before the assertion on the
  // result, since a failed ASSERT leaves the test at once and later tests would start in a
  // directory that is gone.
  std::filesystem::current_path(dir / "sub");
  auto plain = hold("a.vyk");
  std::filesystem::current_path(before);
  ASSERT_TRUE(plain);
  // The flush comes after the current directory has changed back, so it has to work although
  // "a.vyk" no longer leads to the file from here.
  EXPECT_EQ(plain->sync_directory(), 0);
}

std::string read_all(char_stream& stream) {
  std::string text;
  // The value is kept in an int until it has been tested, so that the negative end mark stays
  // apart from every byte; a char could confuse it with a byte such as 0xFF.
  for (int c; (c = stream.get()) >= 0;) text += static_cast<char>(c);
  return text;
}

TEST(PosixHeldFile, IsNeverALinkAndNeverWaitsOnAPipe) {
  temp_dir dir;
  dir.write("target", "x");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  // Nobody opens the other end of this pipe. A plain open for reading or writing alone would wait
  // for one, and the test would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  std::unique_ptr<held_file> held;
  EXPECT_EQ(fs().open_for_update((dir / "link").string(), access_need::read_write, held), ELOOP);
  // The open of a pipe succeeds; it is the status that tells the caller this is no regular file. A
  // link, by contrast, is refused at the open itself.
  ASSERT_EQ(fs().open_for_update((dir / "pipe").string(), access_need::read_write, held), 0);
  file_status status;
  ASSERT_EQ(held->status(status), 0);
  EXPECT_FALSE(status.regular);
}

TEST(PosixHeldFile, OneClaimAtATimeAndOnlyWhileTheNameLeadsToIt) {
  temp_dir dir;
  const auto path = dir.write("a.vyk", "x");
  auto first = hold(path);
  ASSERT_EQ(first->claim(), 0);
  auto second = hold(path);
  // Opening a claimed file is allowed, and the claim is what fails. Destroying the first holder
  // gives the claim up, and the second can then try again on the same object without a new open.
  EXPECT_EQ(second->claim(), busy_error);
  first.reset();
  EXPECT_EQ(second->claim(), 0);

  second.reset();

  // No lock stands in the way here: only the name's look refuses.
  auto moved = hold(path);
  std::filesystem::rename(path, dir / "elsewhere");
  // Three states of the name in turn: nothing there, another file there, and the held file back
  // again. The refusals leave nothing behind, so the same object can claim once its name leads to
  // it again.
  EXPECT_EQ(moved->claim(), busy_error);
  dir.write("a.vyk", "another file at the name");
  EXPECT_EQ(moved->claim(), busy_error);
  std::filesystem::remove(path);
  std::filesystem::rename(dir / "elsewhere", path);
  EXPECT_EQ(moved->claim(), 0);
}

// A file system without renameat2's flags, played beneath the real code:
// the renames fall back on a link and an unlink, or a look just before a
// plain rename.
class without_rename2 {
 public:
  // Refuses the flags from construction on. The tests keep the object in an optional inside their
  // loop, so one body runs first with the flags and then without them, and the object ends with
  // its pass.
  without_rename2() { calls_.refuse_rename_flags(); }

 private:
  testing::system_call_faults calls_;
};

TEST(PosixHeldFile, RenameToNeverReplacesWithOrWithoutRenameat2) {
  for (const bool fallback : {false, true}) {
    std::optional<without_rename2> seam;
    if (fallback) seam.emplace();
    temp_dir dir;
    const auto path = dir.write("a.vyk", "mine");
    dir.write("a.&&&", "someone's");
    auto held = hold(path);
    const std::string backup = (dir / "a.&&&").string();
    // A refused rename leaves the held file usable and its name unchanged: once the other file is
    // removed, the same object renames successfully below.
    EXPECT_EQ(held->rename_to(backup), EEXIST) << fallback;
    EXPECT_EQ(dir.read("a.vyk"), "mine") << fallback;
    EXPECT_EQ(dir.read("a.&&&"), "someone's") << fallback;

    std::filesystem::remove(dir / "a.&&&");
    ASSERT_EQ(held->rename_to(backup), 0) << fallback;
    EXPECT_EQ(dir.read("a.&&&"), "mine") << fallback;
    EXPECT_FALSE(dir.exists("a.vyk")) << fallback;
    EXPECT_EQ(stat_of(dir / "a.&&&").st_nlink, 1u) << fallback;  // no second name left
  }
}

// Between the open and the rename someone put another file at the name:
// it is not renamed in the held file's place.
TEST(PosixHeldFile, RenameToRefusesANameSwappedSinceTheOpen) {
  temp_dir dir;
  const auto path = dir.write("a.vyk", "mine");
  auto held = hold(path);
  std::filesystem::rename(path, dir / "moved");
  dir.write("a.vyk", "swapped in");
  // The target name is free here, so the refusal comes from the source: "a.vyk" now leads to a
  // file other than the one that was opened.
  EXPECT_EQ(held->rename_to((dir / "a.&&&").string()), busy_error);
  EXPECT_EQ(dir.read("a.vyk"), "swapped in");
  EXPECT_EQ(dir.read("moved"), "mine");
  EXPECT_FALSE(dir.exists("a.&&&"));
}

TEST(PosixHeldFile, RenamesWithoutReplacingAndDeletesOnlyItsOwnName) {
  temp_dir dir;
  const auto path = dir.write("a.vyk", "mine");
  dir.write("a.&&&", "someone's");
  auto held = hold(path);
  const std::string backup = (dir / "a.&&&").string();
  EXPECT_EQ(held->rename_to(backup), EEXIST);
  EXPECT_EQ(dir.read("a.vyk"), "mine");
  EXPECT_EQ(dir.read("a.&&&"), "someone's");

  std::filesystem::remove(dir / "a.&&&");
  ASSERT_EQ(held->rename_to(backup), 0);
  EXPECT_EQ(dir.read("a.&&&"), "mine");
  std::filesystem::rename(dir / "a.&&&", dir / "moved");
  dir.write("a.&&&", "swapped in");
  // After the rename, the held file's own name is the backup name, so that is what remove() looks
  // at. It finds another file there and deletes nothing, neither that one nor the held file under
  // "moved".
  EXPECT_EQ(held->remove(), busy_error);
  EXPECT_EQ(dir.read("a.&&&"), "swapped in");
}

// The backup name swapped for a link to a file the run must not read.
TEST(PosixHeldFile, ReadsItsOwnBytesWhateverTheNameLeadsToNow) {
  temp_dir dir;
  const auto path = dir.write("a.vyk", "old bytes");
  dir.write("secret", "not for the output");
  auto held = hold(path);
  const std::string backup = (dir / "a.&&&").string();
  ASSERT_EQ(held->rename_to(backup), 0);
  std::filesystem::rename(dir / "a.&&&", dir / "away");
  std::filesystem::create_symlink(dir / "secret", dir / "a.&&&");
  for (int pass = 0; pass < 2; ++pass) {  // the pre-scan and the conversion
    // Each stream must begin at the first byte, although the first pass read to the end. A read
    // position shared between the passes would leave the second with an empty text.
    auto read = held->read_stream(stream_mode::read_binary);
    ASSERT_TRUE(read.stream);
    EXPECT_EQ(read_all(*read.stream), "old bytes");
  }
}

// Unlike create_successor above, the holder here is the old file itself, so what it carries beyond
// the status, such as its ACL and user attributes, can be passed on. The content is the single
// byte "x", which the tests look for.
bool write_successor_of(held_file& held, const std::string& name, const file_status& replaced,
                        bool preserve) {
  auto created = held.create_successor(name, stream_mode::write_binary, {replaced, preserve});
  if (!created.stream) return false;
  created.stream->put('x');
  return created.stream->close() == 0;
}

// The roll-back: the backup goes back over the partial output, which goes;
// a backup name that leads elsewhere now moves nothing.
TEST(PosixHeldFile, ReplacesOnlyWhileTheBackupNameLeadsToIt) {
  for (const bool fallback : {false, true}) {
    std::optional<without_rename2> seam;
    if (fallback) seam.emplace();
    for (const bool swapped : {false, true}) {
      for (const bool with_output : {false, true}) {
        temp_dir dir;
        const auto path = dir.write("a.vyk", "old");
        const std::string name = path.string();
        const std::string backup = (dir / "a.&&&").string();
        auto held = hold(path);
        file_status replaced;
        // The status is taken while the old file still has its name; the rename then frees that
        // name for the output.
        ASSERT_EQ(held->status(replaced), 0);
        ASSERT_EQ(held->rename_to(backup), 0);
        if (with_output) {
          ASSERT_TRUE(write_successor_of(*held, name, replaced, false));
        }
        if (swapped) {
          std::filesystem::rename(backup, dir / "moved");
          dir.write("a.&&&", "someone's");
        }
        const std::string where = std::string(fallback ? "without renameat2" : "renameat2") +
                                  (swapped ? ", swapped" : "") + (with_output ? ", output" : "");
        // Swapped, the call reports busy and all names stay as they were, the partial output
        // included. Otherwise the old file is back at its name, whether or not an output stood
        // there.
        EXPECT_EQ(held->replace(name), swapped ? busy_error : 0) << where;
        if (swapped) {
          EXPECT_EQ(dir.read("a.&&&"), "someone's") << where;
          EXPECT_EQ(dir.read("moved"), "old") << where;
          EXPECT_EQ(dir.exists("a.vyk"), with_output) << where;
          if (with_output) {
            EXPECT_EQ(dir.read("a.vyk"), "x") << where;
          }
        } else {
          EXPECT_EQ(dir.read("a.vyk"), "old") << where;
          // The exchange leaves the output it moved aside for the caller,
          // who deletes it once the rename is durable.
          if (with_output && !fallback) {
            EXPECT_EQ(dir.read("a.&&&"), "x") << where;
          }
          // With the exchange, the output now lies at the backup name and is deleted there,
          // although it was created under the other: the successor is known by the file, not by
          // its first name. Without an output, or after the plain rename that replaced it, nothing
          // is left at that name and the answer is ENOENT.
          EXPECT_EQ(held->remove_successor(backup), with_output && !fallback ? 0 : ENOENT)
              << where;
          EXPECT_FALSE(dir.exists("a.&&&")) << where;
        }
      }
    }
  }
}

// The creation every update makes refuses any name that exists, a hard
// link to another file included, and leaves that file as it was.
TEST(PosixHeldFile, CreatesItsSuccessorOnlyAtAFreeName) {
  temp_dir dir;
  const auto path = dir.write("a.vyk", "old");
  const auto other = dir.write("other", "not to be written");
  auto held = hold(path);
  file_status replaced;
  ASSERT_EQ(held->status(replaced), 0);
  ASSERT_EQ(held->rename_to((dir / "a.&&&").string()), 0);
  // The rename has just freed the name, and the link puts another file's second name there.
  // Writing to it or changing its bits would reach "other", hence the comparison of contents and
  // mode below.
  std::filesystem::create_hard_link(other, path);
  const mode_t bits_before = stat_of(other).st_mode;
  auto created = held->create_successor(path.string(), stream_mode::write_binary, {replaced});
  EXPECT_FALSE(created.stream);
  EXPECT_EQ(created.error, EEXIST);
  EXPECT_EQ(dir.read("other"), "not to be written");
  EXPECT_EQ(stat_of(other).st_mode, bits_before);
  // Two names still lead to the file, so the refused creation did not unlink the one in its way
  // either.
  EXPECT_EQ(stat_of(other).st_nlink, 2u);
}

// The partial output goes only while its name still leads to it.
TEST(PosixSuccessor, IsDeletedOnlyWhileTheNameLeadsToIt) {
  temp_dir dir;
  const auto path = dir.write("a.vyk", "old");
  auto held = hold(path);
  file_status replaced;
  ASSERT_EQ(held->status(replaced), 0);
  const std::string name = (dir / "a.new").string();
  ASSERT_TRUE(write_successor_of(*held, name, replaced, false));
  std::filesystem::rename(name, dir / "moved");
  dir.write("a.new", "swapped in");
  // The name leads to a different file, so nothing is deleted. With the output moved back the same
  // call succeeds, and a repeated one finds no name and says ENOENT, which callers can tell from
  // busy.
  EXPECT_EQ(held->remove_successor(name), busy_error);
  EXPECT_EQ(dir.read("a.new"), "swapped in");

  std::filesystem::remove(name);
  std::filesystem::rename(dir / "moved", name);
  EXPECT_EQ(held->remove_successor(name), 0);
  EXPECT_FALSE(dir.exists("a.new"));
  EXPECT_EQ(held->remove_successor(name), ENOENT);
}

// Exactly the old access ACL, whatever default the directory would give.
TEST(PosixSuccessor, TakesExactlyTheOldAccessAclOrNone) {
  temp_dir dir;
  const auto with_acl = dir.write("with.vyk", "x");
  const auto without_acl = dir.write("without.vyk", "x");
  ::chmod(without_acl.c_str(), 0640);
  if (!set_acl(with_acl, ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,m::r--,o::---")) {
    GTEST_SKIP() << "this file system keeps no ACLs";
  }
  // The default is set after both old files exist, so neither of them inherits it. Files created
  // from here on would get the entry for user 4321, and the successors must not keep it.
  ASSERT_TRUE(set_acl(dir.path(), ACL_TYPE_DEFAULT, "u::rwx,u:4321:rwx,g::rwx,m::rwx,o::rwx"));
  ASSERT_EQ(access_acl(without_acl), "");

  for (const auto& old_file : {with_acl, without_acl}) {
    const std::string acl_before = access_acl(old_file);
    const mode_t mode_before = stat_of(old_file).st_mode & 07777;
    auto held = hold(old_file);
    file_status replaced;
    ASSERT_EQ(held->status(replaced), 0);
    const std::string name = old_file.string() + ".new";
    ASSERT_TRUE(write_successor_of(*held, name, replaced, false)) << old_file;
    // The mode alone could not tell the two cases apart: with an ACL the group bits show the mask,
    // here r--, so both old files read as 0640. The ACL's text is what differs.
    EXPECT_EQ(access_acl(name), acl_before) << old_file;
    EXPECT_EQ(stat_of(name).st_mode & 07777, mode_before) << old_file;
  }
}

TEST(PosixSuccessor, CarriesUserAttributesButNotTheUpdateMark) {
  temp_dir dir;
  const auto path = dir.write("a.vyk", "x");
  // Doubles as the test for support. The value is stored as four bytes without a terminator; the
  // zeroed buffer further down supplies one when it is read back.
  if (::setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes";
  }
  auto held = hold(path);
  // The mark is set before the successor is created, so a copy of all user attributes would bring
  // it along. The old file keeps its mark through the creation, until it is cleared at the end.
  ASSERT_EQ(held->set_update_mark(true), 0);
  EXPECT_EQ(held->mark(), update_mark::present);
  file_status replaced;
  ASSERT_EQ(held->status(replaced), 0);
  const std::string name = (dir / "a.new").string();
  ASSERT_TRUE(write_successor_of(*held, name, replaced, false));
  char value[16] = {};
  EXPECT_EQ(::getxattr(name.c_str(), "user.note", value, sizeof value), 4);
  EXPECT_EQ(std::string_view(value), "kept");
  EXPECT_LT(::getxattr(name.c_str(), "user.kelvor.updating", value, sizeof value), 0);
  ASSERT_EQ(held->set_update_mark(false), 0);
  EXPECT_EQ(held->mark(), update_mark::absent);
}

// Setuid and setgid only with -p, and only with the owner and group carried;
// without them no group or other bits, -p or not.
TEST(PosixSuccessor, NeverWidensThePermissions) {
  temp_dir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  struct mode_case {
    bool foreign;  // the old file belongs to someone the run cannot give it to
    bool preserve;
    mode_t expected;
  };
  // All cases start from setuid, setgid and 0770. With the owner kept, 0770 remains, or 06770 with
  // -p; with a foreign owner the group bits go as well and 0700 remains, even with -p.
  for (const mode_case c : {mode_case{false, false, 0770}, mode_case{false, true, 06770},
                            mode_case{true, false, 0700}, mode_case{true, true, 0700}}) {
    const std::string leaf = std::string(c.foreign ? "foreign" : "own") + (c.preserve ? "-p" : "");
    const auto old_file = dir.write(leaf, "x");
    ::chmod(old_file.c_str(), 06770);
    const std::string name = (dir / (leaf + ".new")).string();
    // Answers with a bool and no fatal assertion, so that the same steps can run in the forked
    // child, which reports through its exit status.
    const auto write_it = [&] {
      auto held = hold(old_file);
      file_status replaced;
      if (!held || held->status(replaced) != 0) return false;
      // The foreign owner exists in the status alone; the file on disk keeps its owner. The
      // attempt to give the successor to 4242 is what fails for an ordinary user.
      if (c.foreign) replaced.owner = replaced.group = 4242;
      return write_successor_of(*held, name, replaced, c.preserve);
    };
    if (c.foreign && ::geteuid() == 0) {
      // The superuser may give files away, so an ordinary user has to try.
      ::chmod(old_file.c_str(), 06777);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(write_it() ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << leaf << " " << status;
    } else {
      ASSERT_TRUE(write_it()) << leaf;
    }
    EXPECT_EQ(stat_of(name).st_mode & 07777, c.foreign && ::geteuid() == 0 ? 0700u : c.expected)
        << leaf;
  }
}

TEST(PosixErrorText, IsTheStandardTextOrUnknownError) {
  EXPECT_EQ(fs().error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(fs().error_text(EACCES), "Permission denied");
  // Numbers without a text give the bare words, with no number added, where the C library's own
  // strerror may append it.
  EXPECT_EQ(fs().error_text(99999), "Unknown error");
  EXPECT_EQ(fs().error_text(-1), "Unknown error");
}

// A batch holds several descriptors per file: it never outgrows the
// descriptors the process may open, and a limit that cannot be told
// allows one file at a time.
TEST(PosixFilesPerFlush, StayWithinTheDescriptorLimit) {
  struct limit_case {
    int error_number;
    rlim_t limit;
    std::size_t expected;
  };
  // Static, so that the lambda below can read it without a capture; a lambda that captures does
  // not convert to a plain function pointer.
  static rlim_t played_limit = 0;
  // The result stays between 1 and 256: an unlimited process and one with 1048576 descriptors both
  // get 256, while 41 and 42 still allow one file. A limit of 122 gives 10, well below one file
  // per descriptor.
  for (const limit_case c : {limit_case{EPERM, 0, 1}, limit_case{0, RLIM_INFINITY, 256},
                             limit_case{0, 41, 1}, limit_case{0, 42, 1}, limit_case{0, 122, 10},
                             limit_case{0, 1u << 20, 256}}) {
    // The whole table is copied before the limit is replaced and put back at the end of the pass.
    // The faults live in an inner block, so they end before that and the saved table is what
    // stays.
    const posix::system_call_table saved = posix::system_calls;
    played_limit = c.limit;
    posix::system_calls.descriptor_limit = [](struct rlimit* out) {
      out->rlim_cur = played_limit;
      out->rlim_max = played_limit;
      return 0;
    };
    {
      testing::system_call_faults faults;
      if (c.error_number != 0) {
        faults.fail({testing::system_call::descriptor_limit}, c.error_number);
      }
      EXPECT_EQ(fs().files_per_flush(), c.expected) << c.limit;
    }
    posix::system_calls = saved;
  }
}

// The listing the walk reads: every entry but "." and "..", each of its
// kind with no link followed, and a link where a directory was listed
// refused when it may not be followed.
TEST(DirectoryListing, TellsEachKindAndFollowsNoLinkUnlessAsked) {
  testing::temp_dir dir;
  dir.write("d/file.vyk", "1\n");
  dir.write("d/sub/x", "");
  std::filesystem::create_symlink("file.vyk", dir / "d/to_file");
  std::filesystem::create_directory_symlink("sub", dir / "d/to_sub");
  ASSERT_EQ(::mkfifo((dir / "d/pipe").c_str(), 0600), 0);
  std::vector<directory_entry> entries;
  ASSERT_EQ(native_file_system().list_directory((dir / "d").string(), false, entries), 0);
  std::map<std::string, entry_kind> kinds;
  // Sorting into a map makes the order of the listing irrelevant, and comparing the whole map
  // catches any extra entry, such as "." or the "x" inside "sub". Links count as other, whatever
  // they lead to.
  for (const auto& entry : entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, entry_kind>{{"file.vyk", entry_kind::regular},
                                                       {"pipe", entry_kind::other},
                                                       {"sub", entry_kind::directory},
                                                       {"to_file", entry_kind::other},
                                                       {"to_sub", entry_kind::other}}));
  std::vector<directory_entry> through;
  const int refused = native_file_system().list_directory((dir / "d/to_sub").string(), false, through);
  // Either error is accepted, since systems differ in what they report when a directory is asked
  // for and a link may not be followed. The list must stay empty then.
  EXPECT_TRUE(refused == ELOOP || refused == ENOTDIR) << refused;
  EXPECT_TRUE(through.empty());
  EXPECT_EQ(native_file_system().list_directory((dir / "d/to_sub").string(), true, through), 0);
  // Stops the test unless there is exactly one entry, as the next line takes the first without
  // looking.
  ASSERT_EQ(through.size(), 1u);
  EXPECT_EQ(through[0].name, "x");
  EXPECT_EQ(native_file_system().list_directory((dir / "d/file.vyk").string(), true, through),
            ENOTDIR);
  EXPECT_EQ(native_file_system().list_directory((dir / "none").string(), true, through), ENOENT);
}

}  // namespace
}  // namespace kelvor
