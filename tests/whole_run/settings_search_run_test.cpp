// Whole runs and the settings file they find on their own: the nearest
// .kelvor from the working directory upwards, up to the repository's root;
// --settings=FILE and --no-settings over it; the hook's presets over it; a
// file someone else could have written refused; and a tree without one (or
// with one beyond its repository) byte for byte as it always ran.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filter/filter_packets.h"
#include "support/run_process.h"
#include "support/sample_texts.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// The settings the tests' .kelvor files hold, and what they make of sample.
const std::string layout_words = "# the team's layout\n-l30 -c   # fields too\n-b\n";
run_settings layout() {
  run_settings s;
  s.break_at_length = true;
  s.max_length = 30;
  s.break_at_fields = true;
  s.binary_output = true;
  return s;
}

// The name a run shows for `path`: the working directory's physical path.
std::string shown(const fs::path& path) {
  return (fs::canonical(path.parent_path()) / path.filename()).string();
}

// Whether the superuser's group 0 is named after it and has no member.
bool superuser_has_a_private_group() {
  const struct passwd* user = ::getpwuid(0);
  const struct group* group = ::getgrgid(0);
  return user != nullptr && group != nullptr && user->pw_gid == 0 &&
         std::string(group->gr_name) == user->pw_name &&
         (group->gr_mem == nullptr || group->gr_mem[0] == nullptr);
}

std::string refusal(const std::string& name, const std::string& why) {
  return "Settings file " + name + " not read: " + why + " (use --settings=" + name +
         " to read it all the same, or --no-settings)\n";
}

TEST(SettingsSearchRun, TheNearestFromTheWorkingDirectoryUpwards) {
  temp_dir top;
  top.write(".kelvor", layout_words);
  top.write("sub/deeper/a.vyk", sample);
  top.write("other/b.vyk", sample);
  top.write("other/.kelvor", "-l50\n");  // below the working directory: not read from the top
  const std::string expected = converted(sample, layout());
  ASSERT_NE(expected, converted(sample));

  // From a subfolder two levels down, and from the top for a file below it.
  auto run = run_kelvor({"-q", "a.vyk"}, top / "sub/deeper");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(top.read("sub/deeper/a.vyk") == expected);
  run = run_kelvor({"-q", "other/b.vyk"}, top.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(top.read("other/b.vyk") == expected);

  // A check from a subfolder takes the same layout; -x tells which file.
  run = run_kelvor({"--check", "deeper/a.vyk"}, top / "sub");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "0 files would change, 1 unchanged, 0 failed\n");
  run = run_kelvor({"-x", "-t", "deeper/a.vyk"}, top / "sub");
  const std::string title_end = "\nSettings file: " + shown(top / ".kelvor") + "\n--- output modes:\n";
  EXPECT_NE(run.out.find(title_end), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Break at maximum data length: 30\n"), std::string::npos);
  EXPECT_NE(run.out.find("Write binary/text file:       text\n"), std::string::npos)
      << "the command line wins";

  // The one in the working directory itself is the nearest.
  top.write("other/c.vyk", sample);
  run = run_kelvor({"-q", "c.vyk"}, top / "other");
  run_settings fifty;
  fifty.break_at_length = true;
  fifty.max_length = 50;
  EXPECT_TRUE(top.read("other/c.vyk") == converted(sample, fifty));
}

// A directory of that name (another tool's) is no settings file: the
// search passes over it to the nearest file above.
TEST(SettingsSearchRun, ADirectoryOfThatNameIsPassedOver) {
  temp_dir top;
  top.write(".kelvor", layout_words);
  top.write("sub/.kelvor/theirs", "not ours\n");
  top.write("sub/a.vyk", sample);
  const auto run = run_kelvor({"-q", "a.vyk"}, top / "sub");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(top.read("sub/a.vyk") == converted(sample, layout()));
}

TEST(SettingsSearchRun, StopsAtTheRootOfTheRepository) {
  temp_dir top;
  top.write(".kelvor", layout_words);  // around the repositories: never theirs
  top.write("repo/.git/HEAD", "ref: refs/heads/main\n");
  top.write("repo/sub/a.vyk", sample);
  top.write("worktree/.git", "gitdir: /elsewhere\n");  // a linked work tree or submodule
  top.write("worktree/sub/a.vyk", sample);
  top.write("own/.git/HEAD", "");
  top.write("own/.kelvor", "-l40\n");  // the root's own counts
  top.write("own/sub/a.vyk", sample);
  for (const char* repo : {"repo", "worktree"}) {
    SCOPED_TRACE(repo);
    const auto run = run_kelvor({"-q", "a.vyk"}, top / repo / "sub");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(top.read(std::string(repo) + "/sub/a.vyk") == converted(sample));
  }
  const auto run = run_kelvor({"-q", "a.vyk"}, top / "own/sub");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  run_settings forty;
  forty.break_at_length = true;
  forty.max_length = 40;
  EXPECT_TRUE(top.read("own/sub/a.vyk") == converted(sample, forty));
}

// Every mode reads the file found: a bad word in it ends each with status
// 1 before anything is touched; --no-settings and --settings=FILE read it
// not at all.
TEST(SettingsSearchRun, EveryModeReadsItAndTheOptionsOverItWin) {
  temp_dir top;
  top.write(".kelvor", "-l\nnot-an-option\n");
  top.write("good", layout_words);
  top.write("a.vyk", sample);
  const std::string bad_word = shown(top / ".kelvor") + ":2: Not a letter option: not-an-option\n";
  const std::vector<std::vector<std::string>> modes = {
      {"a.vyk"},
      {"-r", "CREATE", "a.vyk"},
      {"--check", "a.vyk"},
      {"--diff", "a.vyk"},
      {"--stdin"},
      {"--git-filter-process"},
      {"--recursive", "."},
      {"--recover", "a.vyk"},
      {"-h"},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.front());
    process_options input;
    input.input = greeting() + request("clean", "a.vyk", sample);
    const auto found = run_kelvor(mode, top.path(), input);
    EXPECT_EQ(found.exit_status, 1);
    EXPECT_EQ(found.err, bad_word);
    EXPECT_EQ(found.out, "");
    EXPECT_EQ(top.read("a.vyk"), sample);
    EXPECT_FALSE(top.exists("a.&&&"));
    for (const char* over : {"--no-settings", "--settings=good"}) {
      std::vector<std::string> arguments = mode;
      arguments.insert(arguments.begin(), over);
      const auto run = run_kelvor(arguments, top.path(), input);
      EXPECT_EQ(run.err.find(".kelvor"), std::string::npos) << over << ": " << run.err;
      top.write("a.vyk", sample);
    }
  }
  // What each of them reads.
  auto run = run_kelvor({"--settings=good", "-q", "a.vyk"}, top.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(top.read("a.vyk") == converted(sample, layout()));
  top.write("a.vyk", sample);
  run = run_kelvor({"--no-settings", "-q", "a.vyk"}, top.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(top.read("a.vyk") == converted(sample));
  // --help and --version read no settings at all.
  EXPECT_EQ(run_kelvor({"--help"}, top.path()).exit_status, 0);
  EXPECT_EQ(run_kelvor({"--version"}, top.path()).exit_status, 0);
}

TEST(SettingsSearchRun, TheHooksPresetsWinOverIt) {
  temp_dir top;
  top.write(".kelvor", "-l30 -u1 -b\n");
  top.write("a.vyk", sample);
  const auto run = run_kelvor({"-q", "-r", "create", "a.vyk"}, top.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  run_settings hook;
  hook.hook_command = zul_command::create;  // length 60, -u0: the presets
  hook.binary_output = true;                // not a preset: the file's
  EXPECT_TRUE(top.read("a.vyk") == converted(sample, hook));
}

// A tree without a .kelvor, and one whose only .kelvor lies beyond its
// repository's root, run exactly alike: every output byte, every status,
// every file byte.
TEST(SettingsSearchRun, ARunThatFindsNoneIsAsItAlwaysWas) {
  temp_dir bare;
  temp_dir around;
  around.write(".kelvor", layout_words);
  around.write("repo/.git/HEAD", "");
  const fs::path in_repo = around / "repo";
  const std::vector<std::vector<std::string>> runs = {
      {"-x", "a.vyk"},          {"-l", "-c", "a.vyk"}, {"-z", "a.vyk"}, {"-h"}, {},
      {"-r", "CREATE", "-k", "a.vyk"}, {"missing.vyk"}, {"-x"},
  };
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.front());
    write_file(bare / "a.vyk", sample);
    write_file(in_repo / "a.vyk", sample);
    fs::remove(bare / "a.&&&");
    fs::remove(in_repo / "a.&&&");
    const auto alone = run_kelvor(arguments, bare.path());
    const auto beyond = run_kelvor(arguments, in_repo);
    EXPECT_EQ(alone.exit_status, beyond.exit_status);
    EXPECT_EQ(alone.out, beyond.out);
    EXPECT_EQ(alone.err, beyond.err);
    EXPECT_TRUE(read_file(bare / "a.vyk") == read_file(in_repo / "a.vyk"));
    EXPECT_EQ(fs::exists(bare / "a.&&&"), fs::exists(in_repo / "a.&&&"));
    EXPECT_EQ(alone.out.find("Settings file"), std::string::npos);
  }
}

// Found, not named: a file or directory that another user owns or that
// others may write is refused with the reason, and nothing is touched;
// named with --settings=FILE, it is read.
TEST(SettingsSearchRun, AFileSomeoneElseCouldHaveWrittenIsRefused) {
  struct unsafe_case {
    const char* label;
    bool needs_superuser;
    void (*make)(const fs::path& dir);  // dir holds .kelvor and a.vyk
    std::string why;                    // empty: read
  };
  const unsafe_case cases[] = {
      {"another group may write it", true,
       [](const fs::path& d) {
         ::chmod((d / ".kelvor").c_str(), 0664);
         EXPECT_EQ(::chown((d / ".kelvor").c_str(), static_cast<uid_t>(-1), 65534), 0);
       },
       "users other than its owner may write it"},
      {"another group may write its directory", true,
       [](const fs::path& d) {
         ::chmod(d.c_str(), 0775);
         EXPECT_EQ(::chown(d.c_str(), static_cast<uid_t>(-1), 65534), 0);
       },
       "users other than its owner may write to its directory"},
      {"others may write it", false,
       [](const fs::path& d) { ::chmod((d / ".kelvor").c_str(), 0646); },
       "users other than its owner may write it"},
      {"others may write its directory", false,
       [](const fs::path& d) { ::chmod(d.c_str(), 0777); },
       "users other than its owner may write to its directory"},
      {"a sticky directory", false, [](const fs::path& d) { ::chmod(d.c_str(), 01777); }, ""},
      // As umask 002 leaves them where each user has a group of their own.
      {"the owner's private group may write them", true,
       [](const fs::path& d) {
         ::chmod((d / ".kelvor").c_str(), 0664);
         ::chmod(d.c_str(), 0775);
       },
       ""},
      {"another user's", true,
       [](const fs::path& d) { EXPECT_EQ(::chown((d / ".kelvor").c_str(), 65534, 65534), 0); },
       "it belongs to another user"},
      {"in another user's directory", true,
       [](const fs::path& d) { EXPECT_EQ(::chown(d.c_str(), 65534, 65534), 0); },
       "its directory belongs to another user"},
      {"through another user's link", true,
       [](const fs::path& d) {
         fs::rename(d / ".kelvor", d / "mine");
         EXPECT_EQ(::symlink("mine", (d / ".kelvor").c_str()), 0);
         EXPECT_EQ(::lchown((d / ".kelvor").c_str(), 65534, 65534), 0);
       },
       "it is reached through another user's link"},
      {"through one's own link", false,
       [](const fs::path& d) {
         fs::rename(d / ".kelvor", d / "mine");
         EXPECT_EQ(::symlink("mine", (d / ".kelvor").c_str()), 0);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_superuser && ::geteuid() != 0) continue;
    if (c.why.empty() && c.needs_superuser && !superuser_has_a_private_group()) continue;
    temp_dir top;
    const fs::path dir = top / "shared";
    top.write("shared/.kelvor", layout_words);
    top.write("shared/a.vyk", sample);
    ::chmod((dir / ".kelvor").c_str(), 0644);
    ::chmod(dir.c_str(), 0755);
    c.make(dir);
    const std::string name = shown(dir / ".kelvor");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-q", "a.vyk"}, {"--check", "a.vyk"}}) {
      const auto run = run_kelvor(arguments, dir);
      if (c.why.empty()) {
        EXPECT_EQ(run.err.find("Settings file"), std::string::npos) << run.err;
        continue;
      }
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.err, refusal(name, c.why));
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(read_file(dir / "a.vyk"), sample);
    }
    if (!c.why.empty()) {
      const auto named = run_kelvor({"-q", "--settings=" + name, "a.vyk"}, dir);
      EXPECT_EQ(named.exit_status, 0) << named.err;
    }
    EXPECT_TRUE(read_file(dir / "a.vyk") == converted(sample, layout()));
    ::chmod(dir.c_str(), 0755);
  }
}

// Another user's file in a directory everyone may write whose sticky bit
// keeps it theirs (/tmp) is no settings of this user's: passed over, so that
// it cannot stop this user's runs, as it could if it were refused.
TEST(SettingsSearchRun, AnotherUsersFileInASharedStickyDirectoryIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
  temp_dir top;
  const fs::path shared = top / "shared";
  top.write("shared/.kelvor", layout_words);
  top.write("shared/mine/a.vyk", sample);
  ASSERT_EQ(::chown((shared / ".kelvor").c_str(), 65534, 65534), 0);
  ::chmod(shared.c_str(), 01777);
  const auto run = run_kelvor({"-q", "a.vyk"}, shared / "mine");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(shared / "mine" / "a.vyk"), converted(sample));
  ::chmod(shared.c_str(), 0755);
}

}  // namespace
}  // namespace kelvor::testing
