// Whole runs while names change under them: the checks read the one file
// they opened whatever the name leads to meanwhile, and never wait on a
// pipe swapped in; a file an update left unfinished is never clean; the
// roll-back and the put-back move nothing back over a backup name that
// leads elsewhere; another user's link lends no rights to the superuser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/background_run.h"
#include "support/diff_apply.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

std::string records(std::size_t count, char filler = 'x') {
  std::string text = "* Vyk:2.0\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += cat("1record ", std::to_string(i), std::string(80, filler), "{.field\n");
  }
  return text;
}

std::string read_error(const fs::path& path) { return fs::exists(path) ? read_file(path) : ""; }

// Exchanges two names of a directory as fast as it can, until it goes.
class name_swapper {
 public:
  name_swapper(const fs::path& a, const fs::path& b)
      : thread_([this, a, b] {
          while (!stop_) {
            (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
          }
        }) {}
  ~name_swapper() {
    stop_ = true;
    thread_.join();
  }
  name_swapper(const name_swapper&) = delete;
  name_swapper& operator=(const name_swapper&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits for the run, at most `limit`; a run still going then is killed.
ending wait_at_most(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
      return {-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return {-1, -1};  // hung
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class SwappedNames : public ::testing::Test {
 protected:
  temp_dir dir;
  temp_dir logs;  // the error streams, apart from the files under the run
};

// Every pass of --diff reads the file it opened: the diff turns one of the
// two files into its conversion, whichever the name led to at the open.
TEST_F(SwappedNames, ADiffDescribesTheOneFileItOpened) {
  const std::string first = records(3000, 'a');
  const std::string second = records(2000, 'b');
  dir.write("a.vyk", first);
  dir.write("b.vyk", second);
  const name_swapper swapper(dir / "a.vyk", dir / "b.vyk");
  for (int trial = 0; trial < 30; ++trial) {
    const auto run = run_kelvor({"--diff", "-q", "-l", "a.vyk"}, dir.path());
    ASSERT_EQ(run.exit_status, 1) << trial << run.err;
    ASSERT_EQ(run.err, "") << trial;
    const auto from_first = apply_unified_diff(first, run.out);
    const auto from_second = apply_unified_diff(second, run.out);
    run_settings settings;
    settings.break_at_length = true;
    ASSERT_TRUE((from_first && *from_first == converted(first, settings)) ||
                (from_second && *from_second == converted(second, settings)))
        << "trial " << trial;
  }
}

// A pipe that takes the file's place is passed over, never waited on.
TEST_F(SwappedNames, APipeSwappedInIsNeverWaitedOn) {
  dir.write("a.vyk", records(200));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  const name_swapper swapper(dir / "a.vyk", dir / "pipe");
  for (const char* mode : {"--check", "--diff"}) {
    for (int trial = 0; trial < 20; ++trial) {
      const ending end = wait_at_most(start_kelvor({mode, "-l", "a.vyk"}, dir.path()),
                                      std::chrono::seconds(20));
      ASSERT_NE(end.signal, -1) << mode << " hung, trial " << trial;
      ASSERT_EQ(end.signal, 0) << mode << " trial " << trial;
      ASSERT_TRUE(end.exit_status == 0 || end.exit_status == 1) << mode << " " << end.exit_status;
    }
  }
}

// What a killed update leaves (no bits beside the backup), or a backup with
// the update mark beside a file with bits: a failure that names the backup,
// never a clean tree.
TEST_F(SwappedNames, AFileAnUpdateLeftUnfinishedIsNeverClean) {
  const std::string original = records(10);
  const std::string expected =
      "Cannot check file a.vyk: an update of it has not finished; "
      "the whole old contents are in a.&&&\n"
      "Its old contents wait in a.&&&: kelvor --recover a.vyk puts them back\n"
      "0 files would change, 0 unchanged, 1 failed\n";
  for (const char* mode : {"--check", "--diff"}) {
    dir.write("a.&&&", original);
    const auto half = dir.write("a.vyk", "");
    ::chmod(half.c_str(), 0);
    const auto stranded = run_kelvor({mode, "a.vyk"}, dir.path());
    EXPECT_EQ(stranded.exit_status, 1) << mode;
    EXPECT_EQ(stranded.err, expected) << mode;
    EXPECT_EQ(stranded.out, "") << mode;
    EXPECT_EQ(dir.read("a.&&&"), original);
    if (::geteuid() == 0) {
      // To anyone else the system refuses the open: the names still tell.
      fs::permissions(dir.path(), fs::perms::all);
      launch_options options;
      options.as_user = true;
      options.user = options.group = 54321;
      options.error_file = logs / "err";
      const ending end = wait_for(start_kelvor({mode, "a.vyk"}, dir.path(), options));
      EXPECT_EQ(end.exit_status, 1) << mode;
      EXPECT_EQ(read_error(logs / "err"), expected) << mode;
    }

    ::chmod(half.c_str(), 0644);
    dir.write("a.vyk", converted(original));
    if (::setxattr((dir / "a.&&&").c_str(), "user.kelvor.updating", "1", 1, 0) != 0) continue;
    const auto marked = run_kelvor({mode, "a.vyk"}, dir.path());
    EXPECT_EQ(marked.exit_status, 1) << mode;
    EXPECT_EQ(marked.err, expected) << mode;
    fs::remove(dir / "a.&&&");
    fs::remove(dir / "a.vyk");
  }
}

// The backup name swapped for someone else's file while the update runs:
// the roll-back (after a signal) and the put-back (of a file that stays
// the same) rename nothing, say where the old contents are, and never that
// they went back.
TEST_F(SwappedNames, TheBackupSwappedIsNeverPutBack) {
  struct swap_case {
    const char* label;
    bool unchanged;  // the put-back; else a signal makes it a roll-back
  };
  for (const swap_case c : {swap_case{"roll-back", false}, swap_case{"put-back", true}}) {
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
    std::string original = records(200000);  // some 20 MB: still converting after the swap
    if (c.unchanged) original = converted(original);
    dir.write("a.vyk", original);
    launch_options options;
    options.error_file = logs / "err";
    const pid_t pid = start_kelvor_and_wait_for_progress({"a.vyk"}, dir.path(), options);
    ASSERT_GT(pid, 0) << c.label;
    fs::rename(dir / "a.&&&", dir / "moved");
    dir.write("a.&&&", "someone's");
    if (!c.unchanged) ::kill(pid, SIGTERM);
    const ending end = wait_for(pid);
    EXPECT_EQ(end.exit_status, c.unchanged ? 16 : 128 + SIGTERM) << c.label;
    EXPECT_EQ(read_error(logs / "err"),
              "Cannot rename file a.&&& to a.vyk: Device or resource busy\n"
              "The old contents of a.vyk are in moved\n")
        << c.label;
    EXPECT_EQ(dir.read("a.&&&"), "someone's") << c.label;
    EXPECT_TRUE(dir.read("moved") == original) << c.label;
  }
}

constexpr uid_t other_uid = 54321;  // no one's: a user created for the test by its number alone
constexpr gid_t other_gid = 54321;

// Runs `action` as the other user in a child; true when it succeeded.
template <typename Action>
bool as_other_user(Action action) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(other_gid) != 0 || ::setuid(other_uid) != 0) {
      ::_exit(2);
    }
    ::_exit(action() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a directory of their own, another user's link leads the superuser's
// run only to that user's own files: one to a root-only file is refused,
// by the update and by the checks, as a link nobody may follow.
TEST(OthersLink, LendsTheSuperuserNoRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to run as two users";
  temp_dir theirs;
  temp_dir private_dir;  // root-only, as /root or /etc would be
  const auto secret = private_dir.write("secret.vyk", records(5));
  ::chmod(secret.c_str(), 0600);
  const std::string secret_bytes = read_file(secret);
  ASSERT_EQ(::chown(theirs.path().c_str(), other_uid, other_gid), 0);
  const std::string own = records(5, 'o');
  ASSERT_TRUE(as_other_user([&] {
    const int fd = ::open((theirs / "own.vyk").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool written =
        fd >= 0 && ::write(fd, own.data(), own.size()) == static_cast<ssize_t>(own.size());
    if (fd >= 0) ::close(fd);
    return written && ::symlink(secret.c_str(), (theirs / "a.vyk").c_str()) == 0 &&
           ::symlink("own.vyk", (theirs / "b.vyk").c_str()) == 0;
  }));

  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"-q", "a.vyk"}, {"--diff", "-q", "a.vyk"}, {"--check", "-q", "a.vyk"}}) {
    const auto refused = run_kelvor(run, theirs.path());
    EXPECT_EQ(refused.exit_status, EACCES) << run[0];
    EXPECT_EQ(refused.err, "Cannot find file a.vyk: Permission denied\n") << run[0];
    EXPECT_EQ(refused.out.find("record"), std::string::npos) << run[0];
  }
  EXPECT_EQ(read_file(secret), secret_bytes);
  EXPECT_EQ(fs::directory_iterator(private_dir.path())->path(), secret);  // nothing beside it

  const auto followed = run_kelvor({"-q", "b.vyk"}, theirs.path());
  EXPECT_EQ(followed.exit_status, 0) << followed.err;
  EXPECT_EQ(theirs.read("own.vyk"), converted(own));
  struct stat st {};
  ASSERT_EQ(::stat((theirs / "own.vyk").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other_uid);
}

// The other user exchanges their own file and a link to a root-only file
// as fast as they can: the superuser's run never rewrites the root-only file.
TEST(OthersLink, SwappedInAtAnyMomentLendsNoRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to run as two users";
  temp_dir theirs;
  temp_dir private_dir;
  const auto secret = private_dir.write("secret.vyk", records(5));
  ::chmod(secret.c_str(), 0600);
  const std::string secret_bytes = read_file(secret);
  ASSERT_EQ(::chown(theirs.path().c_str(), other_uid, other_gid), 0);
  const std::string own = records(5, 'o');
  for (int trial = 0; trial < 60; ++trial) {
    for (const auto& entry : fs::directory_iterator(theirs.path())) fs::remove(entry.path());
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(other_gid) != 0 || ::setuid(other_uid) != 0) {
        ::_exit(2);
      }
      const std::string name = (theirs / "a.vyk").string();
      const std::string link = (theirs / "link").string();
      FILE* file = std::fopen(name.c_str(), "w");
      if (file == nullptr) ::_exit(1);
      std::fputs(own.c_str(), file);
      std::fclose(file);
      if (::symlink(secret.c_str(), link.c_str()) != 0) ::_exit(1);
      for (;;) (void)::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)wait_for(start_kelvor({"-q", "a.vyk"}, theirs.path()));
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    ASSERT_EQ(read_file(secret), secret_bytes) << "trial " << trial;
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 0600u) << "trial " << trial;
  }
}

}  // namespace
}  // namespace kelvor::testing
