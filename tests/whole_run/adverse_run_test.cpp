// Whole runs under what a hostile or unlucky setting brings: a file-size
// limit, an address-space limit, nohup, ACLs, and another user who swaps
// names in a shared directory while the superuser converts files there.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/access_acl.h"
#include "support/background_run.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

std::string records(std::size_t count) {
  std::string text = "* Vyk:2.0\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += cat("1record ", std::to_string(i), std::string(80, 'x'), "{.field\n");
  }
  return text;
}

std::string read_error(const fs::path& path) { return fs::exists(path) ? read_file(path) : ""; }

class AdverseRun : public ::testing::Test {
 protected:
  temp_dir dir;
  temp_dir logs;  // the error streams, apart from the files under update
};

// Text mode makes the output longer than the input: it passes the limit.
TEST_F(AdverseRun, AFileSizeLimitIsAWriteFailureThatRollsBack) {
  const std::string original = records(1000);
  dir.write("a.vyk", original);
  launch_options options;
  options.file_size_limit = original.size();
  options.error_file = logs / "err";
  const ending end = wait_for(start_kelvor({"-q", "a.vyk"}, dir.path(), options));
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_EQ(read_error(logs / "err"),
            "Error writing file a.vyk\nRenamed file a.&&& back to a.vyk\n");
  EXPECT_EQ(dir.read("a.vyk"), original);
  EXPECT_FALSE(dir.exists("a.&&&"));
}

// Batches, the batch being flushed and the backups being let go all hold
// descriptors: whatever the limit, from too few for a batch to plenty, every
// file is converted and no open fails.
TEST_F(AdverseRun, FewDescriptorsMakeSmallerBatchesNotFailures) {
  const std::string original = records(20);
  std::vector<std::string> arguments = {"-q", "-l"};
  for (int i = 0; i < 300; ++i) {
    std::string name = std::to_string(i);
    name.append(".vyk");
    arguments.push_back(name);
  }
  for (const rlim_t limit : {rlim_t{40}, rlim_t{64}, rlim_t{100}, rlim_t{400}}) {
    for (std::size_t i = 2; i < arguments.size(); ++i) dir.write(arguments[i], original);
    launch_options options;
    options.descriptor_limit = limit;
    options.error_file = logs / "err";
    const ending end = wait_for(start_kelvor(arguments, dir.path(), options));
    EXPECT_EQ(end.signal, 0) << limit;
    EXPECT_EQ(end.exit_status, 0) << limit;
    EXPECT_EQ(read_error(logs / "err"), "") << limit;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      ASSERT_EQ(dir.read(arguments[i]), converted(original, [] {
                  run_settings settings;
                  settings.break_at_length = true;
                  return settings;
                }())) << limit << " " << arguments[i];
    }
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().extension() != ".vyk") ++left;
    }
    EXPECT_EQ(left, 0u) << limit;
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Too few descriptors for an update stop it before anything is touched,
// with the number's own text, whatever the path: never a message about a
// backup that does not exist, never a file left half way.
TEST_F(AdverseRun, TooFewDescriptorsStopAnUpdateBeforeItBegins) {
  if (sanitized) GTEST_SKIP() << "the sanitizers' own reports need descriptors of their own";
  struct path_case {
    const char* label;
    std::vector<std::string> options;
    std::vector<std::string> files;
    bool stale = false;
  };
  const path_case cases[] = {
      {"one file", {}, {"a.vyk"}},
      {"the hook", {"-r", "CREATE"}, {"a.vyk"}},
      {"a stale backup", {}, {"a.vyk"}, true},
      {"keeping the backup", {"-k"}, {"a.vyk"}},
      {"a batch", {}, {"a.vyk", "b.vyk", "c.vyk"}},
  };
  const std::string original = records(20);
  for (const auto& c : cases) {
    for (rlim_t limit = 4; limit <= 8; ++limit) {
      const std::string trial = cat(c.label, " ulimit -n ", std::to_string(limit));
      for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
      for (const auto& name : c.files) dir.write(name, original);
      if (c.stale) dir.write("a.&&&", "stale\n");
      std::vector<std::string> arguments = {"-q"};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      arguments.insert(arguments.end(), c.files.begin(), c.files.end());
      launch_options options;
      options.descriptor_limit = limit;
      options.error_file = logs / "err";
      const ending end = wait_for(start_kelvor(arguments, dir.path(), options));
      run_settings settings;
      if (c.options.size() == 2) settings.hook_command = zul_command::create;
      std::string expected_err;
      for (const auto& name : c.files) {
        const std::string data = dir.read(name);
        if (data == original) {
          expected_err += cat("Cannot update file ", name, ": Too many open files\n");
        } else {
          EXPECT_EQ(data, converted(original, settings)) << trial;
        }
        const bool kept = !c.options.empty() && c.options.front() == "-k" && data != original;
        EXPECT_EQ(dir.exists(cat(name.substr(0, 1), ".&&&")), kept || (c.stale && data == original))
            << trial << " " << name;
      }
      EXPECT_EQ(end.signal, 0) << trial;
      EXPECT_EQ(end.exit_status, expected_err.empty() ? 0 : 24) << trial;
      EXPECT_EQ(read_error(logs / "err"), expected_err) << trial;
    }
  }
  // Enough of them: the update goes through.
  EXPECT_EQ(dir.read("a.vyk"), converted(original));
}

// A user outside the file's group cannot give the new file that group:
// its members then get what everyone had, and everyone keeps it.
TEST_F(AdverseRun, WithoutTheGroupTheGroupBitsAreWhatOthersHad) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to run as a user outside a group";
  constexpr uid_t user = 54321;
  constexpr gid_t files_group = 54322;
  constexpr gid_t users_group = 54323;
  struct mode_case {
    mode_t old_mode;
    mode_t new_mode;
  };
  const mode_case cases[] = {
      {0644, 0644}, {0640, 0600}, {0664, 0644}, {0604, 0604}, {0660, 0600}, {0755, 0755},
      {0775, 0755}, {0606, 0606}, {0666, 0666},
  };
  ASSERT_EQ(::chown(dir.path().c_str(), user, users_group), 0);
  const std::string original = records(20);
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
    const auto file = dir.write("a.vyk", original);
    ASSERT_EQ(::chown(file.c_str(), user, files_group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.old_mode), 0);
    launch_options options;
    options.as_user = true;
    options.user = user;
    options.group = users_group;
    options.error_file = logs / "err";
    const ending end = wait_for(start_kelvor({"-q", "a.vyk"}, dir.path(), options));
    EXPECT_EQ(end.exit_status, 0) << std::oct << c.old_mode;
    EXPECT_EQ(read_error(logs / "err"), "") << std::oct << c.old_mode;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(dir.read("a.vyk"), converted(original)) << std::oct << c.old_mode;
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_gid, users_group);
    EXPECT_EQ(st.st_mode & 07777, c.new_mode) << std::oct << c.old_mode;
  }
}

// At every limit, from too little to start at all to plenty: the file is
// whole under its own name, old or converted, and no backup is left. A
// process that cannot even start may be ended by its runtime, never one
// that has renamed a file.
TEST_F(AdverseRun, AnAddressSpaceLimitNeverLeavesAFileAway) {
  if (sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  const std::string original = records(2000);
  const std::string result = converted(original);
  bool converted_once = false;
  for (rlim_t limit = 2 << 20; limit <= 24 << 20; limit += 64 << 10) {
    dir.write("a.vyk", original);
    launch_options options;
    options.address_space_limit = limit;
    const ending end = wait_for(start_kelvor({"-q", "a.vyk"}, dir.path(), options));
    const std::string now = dir.read("a.vyk");
    ASSERT_TRUE(now == original || now == result) << "limit " << limit;
    ASSERT_FALSE(dir.exists("a.&&&")) << "limit " << limit;
    if (end.signal != 0) {
      ASSERT_EQ(now, original) << "limit " << limit;
    }
    converted_once = converted_once || (end.exit_status == 0 && now == result);
  }
  EXPECT_TRUE(converted_once) << "no limit was large enough to convert";
}

TEST_F(AdverseRun, ASighupIgnoredAtTheStartStaysIgnored) {
  const std::string original = records(200000);  // some 20 MB: still converting at the signal
  dir.write("a.vyk", original);
  launch_options options;
  options.hangup_ignored = true;
  options.error_file = logs / "err";
  const pid_t pid = start_kelvor_and_wait_for_progress({"a.vyk"}, dir.path(), options);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGHUP);
  const ending end = wait_for(pid);
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.exit_status, 0);
  EXPECT_EQ(read_error(logs / "err"), "");
  EXPECT_EQ(dir.read("a.vyk"), converted(original));
}

// The named user keeps read access, the group gains no write, and the
// directory's default ACL adds nothing.
TEST_F(AdverseRun, TheAccessAclMakesTheRoundTrip) {
  const std::string original = records(10);
  const auto with_acl = dir.write("with.vyk", original);
  const auto without_acl = dir.write("without.vyk", original);
  ::chmod(without_acl.c_str(), 0600);
  if (!set_acl(with_acl, ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::---,g:2345:rw-,m::rw-,o::---")) {
    GTEST_SKIP() << "this file system keeps no ACLs";
  }
  ASSERT_TRUE(set_acl(dir.path(), ACL_TYPE_DEFAULT, "u::rwx,u:4321:rwx,g::rwx,m::rwx,o::r-x"));
  const std::string acl_before = access_acl(with_acl);
  const auto mode_before = fs::status(with_acl).permissions();
  const ending end = wait_for(start_kelvor({"-q", "-p", "with.vyk", "without.vyk"}, dir.path()));
  EXPECT_EQ(end.exit_status, 0);
  EXPECT_EQ(access_acl(with_acl), acl_before);
  EXPECT_EQ(fs::status(with_acl).permissions(), mode_before);
  EXPECT_EQ(access_acl(without_acl), "");
  EXPECT_EQ(fs::status(without_acl).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(dir.read("with.vyk"), converted(original));
}

// Another user, in a directory that user may write (no sticky bit), swaps
// names as fast as it can while the superuser converts a root-only file
// there with -p. Whatever the timing, the superuser's run never reads,
// writes, chmods or gives away any file but its own: a root-only secret
// elsewhere stays unread and unchanged, nothing in the directory becomes
// setuid, world-writable or a copy of the secret, and the converted file
// holds its own old or converted contents with its own owner and bits.
enum class attack { file_for_link, backup_for_link, new_file_for_link };

struct attack_case {
  const char* label;
  attack kind;
};

void PrintTo(const attack_case& c, std::ostream* os) { *os << c.label; }

class HostileUser : public ::testing::TestWithParam<attack_case> {};

constexpr uid_t hostile_uid = 54321;  // no one's: a user created for the test by its number alone
constexpr gid_t hostile_gid = 54321;

// The other user's loop: runs until killed.
[[noreturn]] void swap_names(attack kind, const fs::path& dir, const fs::path& secret) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(hostile_gid) != 0 || ::setuid(hostile_uid) != 0) {
    ::_exit(2);
  }
  const std::string name = (dir / "a.vyk").string();
  const std::string backup = (dir / "a.&&&").string();
  const std::string aside = (dir / "aside").string();
  const std::string victim = kind == attack::backup_for_link ? backup : name;
  for (;;) {
    if (::rename(victim.c_str(), aside.c_str()) == 0) {
      (void)::symlink(secret.c_str(), victim.c_str());
      if (kind == attack::file_for_link) {
        // Give the file back soon, so that some runs find it and some the link.
        (void)::unlink(victim.c_str());
        (void)::rename(aside.c_str(), victim.c_str());
      }
    }
  }
}

TEST_P(HostileUser, CannotMakeTheSuperuserTouchAnyOtherFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to run as two users";
  const attack kind = GetParam().kind;
  temp_dir shared;
  temp_dir private_dir;  // root-only, as /root or /etc would be
  fs::permissions(shared.path(), fs::perms::all);
  const auto secret = private_dir.write("secret", "SECRET BYTES\n");
  ::chmod(secret.c_str(), 0600);
  const std::string original = records(50);
  const std::string result = converted(original);

  for (int trial = 0; trial < 40; ++trial) {
    for (const auto& entry : fs::directory_iterator(shared.path())) fs::remove(entry.path());
    const auto file = shared.write("a.vyk", original);
    ::chmod(file.c_str(), 0600);
    const pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) swap_names(kind, shared.path(), secret);
    wait_for(start_kelvor({"-q", "-p", "a.vyk"}, shared.path()));
    ::kill(attacker, SIGKILL);
    ::waitpid(attacker, nullptr, 0);

    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "trial " << trial;
    EXPECT_EQ(st.st_uid, 0u) << "trial " << trial;
    EXPECT_EQ(read_file(secret), "SECRET BYTES\n") << "trial " << trial;
    for (const auto& entry : fs::directory_iterator(shared.path())) {
      if (::lstat(entry.path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      const std::string data = read_file(entry.path());
      EXPECT_EQ(data.find("SECRET"), std::string::npos) << "trial " << trial << " " << entry.path();
      EXPECT_EQ(st.st_mode & 06002, 0u) << "trial " << trial << " " << entry.path();
      EXPECT_EQ(st.st_uid, 0u) << "trial " << trial << " " << entry.path();
      EXPECT_TRUE(data == original || data == result) << "trial " << trial << " " << entry.path();
    }
    if (::testing::Test::HasFailure()) return;
  }
}

const attack_case attack_cases[] = {
    {"the file swapped for a link", attack::file_for_link},
    {"the backup swapped for a link", attack::backup_for_link},
    {"the new file swapped for a link", attack::new_file_for_link},
};

INSTANTIATE_TEST_SUITE_P(Attacks, HostileUser, ::testing::ValuesIn(attack_cases), by_label());

}  // namespace
}  // namespace kelvor::testing
