// Whole runs under the real git and pre-commit: git's long-running filter
// (add, checkout of the stored bytes, a clean status, a file it cannot
// convert) and the hooks of .pre-commit-hooks.yaml through the framework.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/sample_texts.h"
#include "support/temp_dir.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// Runs `command` with /bin/sh in `dir`; its exit status.
int shell(const fs::path& dir, const std::string& command) {
  // The quotes keep a directory name with spaces in one piece, and the && keeps the command from
  // running in the wrong directory when cd fails.
  const std::string line = "cd '" + dir.string() + "' && " + command;
  const int status = std::system(line.c_str());
  // std::system gives a wait status, not an exit code. A command ended by a signal becomes -1,
  // which equals none of the statuses the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const std::string& tool) {
  return shell(fs::temp_directory_path(), "command -v " + tool + " >/dev/null") == 0;
}

// Splits at spaces and drops empty words; quotes have no meaning here. "-b -r CREATE" gives "-b",
// "-r" and "CREATE", the same words a shell makes of the options in the filter's command line.
std::vector<std::string> words_of(const std::string& options) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < options.size()) {
    std::size_t end = options.find(' ', at);
    if (end == std::string::npos) end = options.size();
    if (end > at) words.push_back(options.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// What `kelvor --stdin <options>` makes of `data`.
std::string filtered(const std::string& data, const std::string& options) {
  temp_dir dir;
  // The tests take this output as the expected blob, so the same options have to reach both this
  // run and the filter process.
  std::vector<std::string> arguments = {"--stdin"};
  for (auto& w : words_of(options)) arguments.push_back(w);
  process_options input;
  input.input = data;
  const process_result r = run_kelvor(arguments, dir.path(), input);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

// Used on the error stream to count settings reports. As -x prints one at each start, the count is
// the number of filter processes git started.
std::size_t count_of(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A repository of its own, with no user or system configuration.
class repository {
 public:
  repository() {
    // git_command() is repeated for each command in the chain, because assignments written before
    // a command hold for that command alone. The name and address are needed for the commit made
    // later.
    EXPECT_EQ(git("init -q . && " + git_command() + " config user.email kelvor@example.com && " +
                  git_command() + " config user.name kelvor"),
              0);
    // Only *.vyk files are tied to the filter. The driver itself has no command until use_filter()
    // sets one.
    dir_.write(".gitattributes", "*.vyk filter=vyk\n");
  }
  const temp_dir& dir() const { return dir_; }
  std::string git_command() const {
    // HOME is the work tree, so a developer's own git settings are not read. environment_ comes
    // after it and is also inherited by the filter process that git starts.
    return "HOME='" + dir_.path().string() + "' GIT_CONFIG_NOSYSTEM=1 " + environment_ + " git";
  }
  int git(const std::string& arguments) const {
    return shell(dir_.path(), git_command() + " " + arguments);
  }
  // The filter process with `options`; -x makes each start of it show on
  // the error stream (the settings report).
  void use_filter(const std::string& options, bool required = true) const {
    // The single quotes become part of the configured value, so a path with spaces survives when
    // git hands the command to a shell. The double quotes below only protect the value on its way
    // into git config.
    const std::string process =
        "'" + kelvor_executable().string() + "' --git-filter-process -x " + options;
    EXPECT_EQ(git("config filter.vyk.process \"" + process + "\""), 0);
    // With "true" a file the filter refuses makes the git command fail. With "false" git goes on
    // with the unconverted bytes.
    EXPECT_EQ(git(std::string("config filter.vyk.required ") + (required ? "true" : "false")), 0);
  }
  void set_environment(const std::string& assignments) { environment_ = assignments; }
  // The blob of `path` in the index.
  std::string staged(const std::string& path) const {
    // cat-file prints the blob as it is stored, without running the smudge filter, so this shows
    // exactly what clean produced.
    EXPECT_EQ(git("cat-file blob ':" + path + "' > '" + (side_ / "staged.out").string() + "'"), 0);
    return side_.read("staged.out");
  }
  // Where a command's output goes, beside the work tree.
  std::string side_file(const std::string& name) const {
    return "'" + (side_ / name).string() + "'";
  }
  std::string read_side(const std::string& name) const { return side_.read(name); }
  std::string errors() const { return side_.read("git.err"); }
  std::string error_redirect() const { return " 2>" + side_file("git.err"); }

 private:
  temp_dir side_;
  temp_dir dir_;
  std::string environment_;
};

struct filter_case {
  const char* options;
  std::vector<std::pair<std::string, std::string>> files;
};

TEST(GitFilterProcessRun, StoresWhatTheStandardInputFilterGivesThroughOneProcess) {
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  std::string long_file;  // more than 99999 lines: CREATE converts it with length 250
  // Each line is 72 bytes, so the file has about 7.2 million bytes. That is also more than the
  // filter holds in memory, so this case covers the temporary file as well.
  for (int i = 0; i < 100001; ++i) long_file += "1" + std::string(70, 'q') + "\n";
  const std::vector<filter_case> cases = {
      {"-b -l -c", {{"a.vyk", sample}, {"dir/b c.vyk", second_sample}, {"empty.vyk", ""}}},
      {"-l30 -u1", {{"a.vyk", sample}, {"dir/b c.vyk", second_sample}}},  // CR LF out
      {"-b -r CREATE", {{"a.vyk", sample}, {"long.vyk", long_file}}},
  };
  for (const auto& c : cases) {
    repository repo;
    repo.use_filter(c.options);
    for (const auto& [name, data] : c.files) repo.dir().write(name, data);
    repo.dir().write("plain.txt", sample);
    ASSERT_EQ(repo.git("add ." + repo.error_redirect()), 0) << c.options << ": " << repo.errors();
    // One "KELVOR (" report for the whole add means that git kept a single process for all the
    // files.
    EXPECT_EQ(count_of(repo.errors(), "KELVOR ("), 1U) << c.options << ": one process for all";
    for (const auto& [name, data] : c.files) {
      EXPECT_TRUE(repo.staged(name) == filtered(data, c.options)) << c.options << ": " << name;
    }
    EXPECT_EQ(repo.staged("plain.txt"), sample) << "no filter for it";
  }
}

TEST(GitFilterProcessRun, ChecksOutTheStoredBytesAndLeavesTheTreeClean) {
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  repository repo;
  repo.use_filter("-b -l -c");
  repo.dir().write("a.vyk", sample);
  repo.dir().write("dir/b c.vyk", second_sample);
  // The commit gives the status below something to compare with; without it every file would be
  // listed as added. .gitattributes goes in too, as it would otherwise be listed as untracked. The
  // settings reports are thrown away.
  ASSERT_EQ(
      repo.git("add . 2>/dev/null && " + repo.git_command() + " commit -q -m first 2>/dev/null"),
      0);
  const std::string stored = repo.staged("a.vyk");

  // With the files gone, checkout has to write them again through the smudge side of the filter.
  fs::remove(repo.dir() / "a.vyk");
  fs::remove_all(repo.dir() / "dir");
  ASSERT_EQ(repo.git("checkout -- ." + repo.error_redirect()), 0) << repo.errors();
  EXPECT_EQ(count_of(repo.errors(), "KELVOR ("), 1U);
  EXPECT_EQ(repo.dir().read("a.vyk"), stored);
  EXPECT_EQ(repo.dir().read("dir/b c.vyk"), repo.staged("dir/b c.vyk"));

  // Touched files are cleaned again, and give the blobs they came from.
  ASSERT_EQ(shell(repo.dir().path(), "touch -d '2001-01-01' a.vyk 'dir/b c.vyk'"), 0);
  // The new times make git run clean on the files again. The status stays empty only if converting
  // an already converted file changes nothing; otherwise a line such as " M a.vyk" would appear.
  ASSERT_EQ(
      repo.git("status --porcelain > " + repo.side_file("status.out") + repo.error_redirect()), 0);
  EXPECT_EQ(repo.read_side("status.out"), "");
}

TEST(GitFilterProcessRun, AFileItCannotConvertIsRefusedAndTheOthersGoOn) {
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  // Past the memory bound a file is held in a temporary file, which cannot
  // be made in a directory that does not exist.
  const std::string big(5 * 1024 * 1024, 'b');
  repository repo;
  // Only the git commands, and the filter they start, get this TMPDIR. The runs made by filtered()
  // keep the usual one.
  repo.set_environment("TMPDIR='" + (repo.dir() / "no such directory").string() + "'");
  repo.use_filter("-b -l", false);
  repo.dir().write("a.vyk", sample);
  repo.dir().write("big.vyk", big);
  repo.dir().write("z.vyk", second_sample);
  ASSERT_EQ(repo.git("add ." + repo.error_redirect()), 0) << repo.errors();
  // Still one start: the refused file was answered with an error and the process lived on, so git
  // had no need to start another for z.vyk.
  EXPECT_EQ(count_of(repo.errors(), "KELVOR ("), 1U) << repo.errors();
  EXPECT_NE(repo.errors().find("Error writing temporary file for big.vyk: "), std::string::npos)
      << repo.errors();
  // Not required: git keeps the bytes as they are.
  EXPECT_TRUE(repo.staged("big.vyk") == big);
  EXPECT_EQ(repo.staged("a.vyk"), filtered(sample, "-b -l"));
  EXPECT_EQ(repo.staged("z.vyk"), filtered(second_sample, "-b -l"));

  // Required: the add fails.
  repo.use_filter("-b -l", true);
  // The content has to change, or git could take the file as already added and never ask the
  // filter.
  repo.dir().write("big.vyk", big + "2");
  EXPECT_NE(repo.git("add big.vyk 2>/dev/null"), 0);
}

// The hooks of .pre-commit-hooks.yaml, taken by the framework from a
// repository of their own, as a project's .pre-commit-config.yaml names it.
TEST(PreCommitHooks, TheCheckNamesTheFilesAndTheInPlaceHookConvertsThem) {
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  if (!have("pre-commit")) GTEST_SKIP() << "pre-commit is not installed (Debian: pre-commit)";
  temp_dir hooks;
  temp_dir project;
  // HOME and the framework's cache lie in the temporary directory, so nothing of the user's is
  // read or filled. The directory of the tested executable comes first in PATH, so a hook that
  // calls kelvor by name gets this build. The trailing space lets a command follow directly.
  const std::string home = "HOME='" + hooks.path().string() +
                           "' GIT_CONFIG_NOSYSTEM=1 PRE_COMMIT_HOME='" +
                           (hooks / "cache").string() + "' PATH='" +
                           kelvor_executable().parent_path().string() + "':\"$PATH\" ";
  const std::string git = home + "git -c user.email=kelvor@example.com -c user.name=kelvor";
  hooks.write(".pre-commit-hooks.yaml",
              read_file(fs::path(KELVOR_SOURCE_DIR) / ".pre-commit-hooks.yaml"));
  ASSERT_EQ(
      shell(hooks.path(), git + " init -q . && " + git + " add .pre-commit-hooks.yaml && " + git +
                              " commit -q -m hooks && " + git + " rev-parse HEAD > rev.out"),
      0);
  std::string rev = hooks.read("rev.out");
  // rev-parse ends its line with a line feed, which would break the "rev:" line of the
  // configuration.
  rev.pop_back();
  const auto configure = [&](const std::string& id) {
    project.write(".pre-commit-config.yaml", "repos:\n  - repo: " + hooks.path().string() +
                                                 "\n    rev: " + rev +
                                                 "\n    hooks:\n      - id: " + id + "\n");
  };
  const std::string wide = "1" + std::string(90, 'w') + "\n";
  const std::string converted = filtered(wide, "-l -c -b");
  project.write("a.vyk", wide);
  project.write("-dash.vyk", wide);  // a name that begins with '-'
  // Already in converted form, so the check must pass over it in silence.
  project.write("done.vyk", converted);
  project.write("other.txt", wide);
  configure("kelvor-check");
  // --all-files means the files git knows, so they have to be added before the hook can see them.
  ASSERT_EQ(shell(project.path(), git + " init -q . && " + git + " add ."), 0);
  // The output goes to the hooks directory, outside the project, so it is never among the files
  // being checked. Each run overwrites it, and said() reads it afresh.
  const std::string run =
      home + "pre-commit run --all-files > '" + (hooks / "run.out").string() + "' 2>&1";
  const auto said = [&] { return hooks.read("run.out"); };

  EXPECT_EQ(shell(project.path(), run), 1) << said();
  EXPECT_NE(said().find("\na.vyk\n"), std::string::npos) << said();
  EXPECT_NE(said().find("\n-dash.vyk\n"), std::string::npos) << said();
  EXPECT_EQ(said().find("done.vyk"), std::string::npos) << said();
  EXPECT_EQ(project.read("a.vyk"), wide) << "the check changes nothing";

  configure("kelvor");
  // The changed configuration has to be staged, as pre-commit refuses to run with an unstaged one.
  // The status is 1 although the conversion works, because the framework counts a hook that
  // modifies files as failed.
  EXPECT_EQ(shell(project.path(), git + " add . && " + run), 1) << said();
  EXPECT_NE(said().find("files were modified by this hook"), std::string::npos) << said();
  EXPECT_EQ(project.read("a.vyk"), converted);
  EXPECT_EQ(project.read("-dash.vyk"), converted);
  EXPECT_EQ(project.read("other.txt"), wide);
  // With the converted files staged, the same hook finds nothing left to change and passes.
  EXPECT_EQ(shell(project.path(), git + " add . && " + run), 0) << said();
}

}  // namespace
}  // namespace kelvor::testing
