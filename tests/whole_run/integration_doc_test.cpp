// docs/integration.md as a user would follow it: every documented command
// reads the one settings file the page shows, and the manual run, the git
// filter, the pre-commit hook and the CI check, run as they stand there,
// agree on which files are in the layout.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

const std::string settings_name = ".kelvor";

struct code_block {
  std::string section;  // the "## " heading it stands under
  std::string info;     // after the opening fence: "sh", "text", ...
  std::string text;
};

std::vector<code_block> blocks_of(const std::string& page) {
  std::vector<code_block> blocks;
  std::istringstream lines(page);
  std::string line;
  std::string section;
  code_block* open = nullptr;
  while (std::getline(lines, line)) {
    if (open == nullptr && line.starts_with("## ")) section = line.substr(3);
    if (!line.starts_with("```")) {
      if (open != nullptr) open->text += line + "\n";
      continue;
    }
    if (open != nullptr) {
      open = nullptr;
    } else {
      blocks.push_back({section, line.substr(3), ""});
      open = &blocks.back();
    }
  }
  return blocks;
}

const std::vector<code_block>& page_blocks() {
  static const std::vector<code_block> blocks =
      blocks_of(read_file(fs::path(KELVOR_DOCS_DIR) / "integration.md"));
  return blocks;
}

// The shell block `index` (from 0) under `section`; fails the test when
// there is none.
std::string shell_block(const std::string& section, std::size_t index = 0) {
  for (const auto& block : page_blocks()) {
    if (block.section != section || block.info != "sh") continue;
    if (index-- == 0) return block.text;
  }
  ADD_FAILURE() << "no sh block " << index << " under \"## " << section
                << "\" in docs/integration.md";
  return "exit 99\n";
}

// The per-file filter: its git configuration, set in every clone, and the
// attribute line, committed once.
const std::string filter_section = "A git filter";
std::string filter_configuration() { return shell_block(filter_section, 0); }
std::string filter_attribute() { return shell_block(filter_section, 1); }

std::string settings_file_text() {
  for (const auto& block : page_blocks()) {
    if (block.text.starts_with("# " + settings_name)) return block.text;
  }
  ADD_FAILURE() << "docs/integration.md shows no " << settings_name << " file";
  return "";
}

// Runs `script` with /bin/sh in `dir`, the built kelvor first on the PATH and
// git's configuration kept to `home`; its exit status.
int run_script(const fs::path& dir, const fs::path& home, const std::string& script) {
  static int count = 0;
  const fs::path file = home / ("step" + std::to_string(++count) + ".sh");
  write_file(file, script);
  const std::string line = "cd '" + dir.string() + "' && PATH='" +
                           kelvor_executable().parent_path().string() + "':\"$PATH\" HOME='" +
                           home.string() + "' GIT_CONFIG_NOSYSTEM=1 sh '" + file.string() + "'";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The words after each "kelvor" that `script` runs, up to the end of that
// command (a pipe, a quote, a redirection, a comment).
std::vector<std::string> invocations_in(const std::string& script) {
  constexpr std::string_view name = "kelvor ";
  constexpr std::string_view before = " \t\n|'(";
  constexpr std::string_view after = "|'><)#;\n";
  std::vector<std::string> found;
  for (auto at = script.find(name); at != std::string::npos; at = script.find(name, at + 1)) {
    if (at > 0 && before.find(script[at - 1]) == std::string_view::npos) continue;
    const auto begin = at + name.size();
    const auto end = script.find_first_of(after, begin);
    found.push_back(script.substr(begin, end == std::string::npos ? end : end - begin));
  }
  return found;
}

bool have_git() {
  return std::system("command -v git >/dev/null 2>&1") == 0;
}

// The settings live in the one file that every run finds on its own: no
// command names another, turns it off, or sets a letter option of its own
// (-q only quietens a caller).
TEST(IntegrationPage, EveryCommandReadsTheOneSettingsFile) {
  const std::string settings = settings_file_text();
  EXPECT_NE(settings.find("\n-"), std::string::npos) << "the settings file sets nothing";
  std::size_t invocations = 0;
  for (const auto& block : page_blocks()) {
    if (block.info != "sh") continue;
    for (const std::string& words : invocations_in(block.text)) {
      ++invocations;
      SCOPED_TRACE(block.section + ": kelvor " + words);
      std::istringstream split(words);
      for (std::string word; split >> word;) {
        EXPECT_FALSE(word.starts_with("--settings") || word == "--no-settings");
        if (word.starts_with('-') && !word.starts_with("--")) {
          EXPECT_EQ(word, "-q");
        }
      }
    }
  }
  EXPECT_GE(invocations, 6U);
}

const std::string unconverted =
    "* Vyk:2.0\n1abc{.def}ghi %I% xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
    "* plain\n1short\n2cont\r\n";

// A repository with the page's settings file and two files out of the
// layout, one in a directory whose name has a space.
void make_repository(const temp_dir& repo, const fs::path& home) {
  ASSERT_EQ(run_script(repo.path(), home,
                       "git init -q . && git config user.email kelvor@example.com && "
                       "git config user.name kelvor\n"),
            0);
  repo.write(settings_name, settings_file_text());
  repo.write("a.vyk", unconverted);
  repo.write("sub dir/b.vyk", "1a{.b\n");
}

TEST(IntegrationPage, TheFilterTheManualRunAndTheCheckAgree) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  temp_dir repo;
  temp_dir home;
  make_repository(repo, home.path());
  ASSERT_EQ(run_script(repo.path(), home.path(), filter_configuration() + filter_attribute()), 0);
  ASSERT_EQ(run_script(repo.path(), home.path(), "git add .kelvor a.vyk 'sub dir/b.vyk'\n"), 0);
  // The filter converted what it stored; the work tree is as it was.
  EXPECT_NE(run_script(repo.path(), home.path(), shell_block("In CI")), 0);
  EXPECT_EQ(repo.read("a.vyk"), unconverted);

  ASSERT_EQ(run_script(repo.path(), home.path(), shell_block("Converting by hand")), 0);
  EXPECT_NE(repo.read("a.vyk"), unconverted);
  EXPECT_EQ(run_script(repo.path(), home.path(), shell_block("In CI")), 0);
  // What git stored is, byte for byte, what the manual run wrote.
  ASSERT_EQ(run_script(repo.path(), home.path(),
                       "git show :a.vyk > '" + (home / "a").string() + "' && git show ':sub dir/b.vyk' > '" +
                           (home / "b").string() + "'\n"),
            0);
  EXPECT_EQ(read_file(home / "a"), repo.read("a.vyk"));
  EXPECT_EQ(read_file(home / "b"), repo.read("sub dir/b.vyk"));
  EXPECT_EQ(run_script(repo.path(), home.path(), "git diff --quiet\n"), 0);
}

// What `git status` lists, after the work tree's files were touched so
// that git must clean them again to compare.
std::string status_after_touching(const fs::path& dir, const fs::path& home) {
  const fs::path listing = home / "status.out";
  const int status = run_script(
      dir, home,
      "find . -name '*.vyk' -exec touch -d '2001-01-01' {} + && git status --porcelain > '" +
          listing.string() + "'\n");
  return status == 0 ? read_file(listing) : "git status failed\n";
}

// The blob of `path` in the last commit.
std::string committed(const fs::path& dir, const fs::path& home, const std::string& path) {
  const fs::path blob = home / "blob.out";
  if (run_script(dir, home, "git show 'HEAD:" + path + "' > '" + blob.string() + "'\n") != 0) {
    return "no such blob";
  }
  return read_file(blob);
}

// The "git config KEY VALUE" lines of `configuration` as the options
// " -c KEY=VALUE" of git clone, the value quoted as it stands.
std::string clone_options(const std::string& configuration) {
  constexpr std::string_view prefix = "git config ";
  std::istringstream lines(configuration);
  std::string options;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(prefix)) continue;
    const std::string rest = line.substr(prefix.size());
    const auto space = rest.find(' ');
    options += " -c " + rest.substr(0, space) + "=" + rest.substr(space + 1);
  }
  return options;
}

struct filter_form {
  const char* name;
  std::string configuration;  // what is set in the repository and in each clone
};

// Each form of the filter, set as the page says, through every git step a
// team takes: add and commit, a switch to a branch where files differ and
// back, a file checked out again by name, a fresh clone; each leaves the
// work tree holding what was stored and `git status` clean.
TEST(IntegrationPage, TheGitFilterSurvivesEveryStepOfDailyWork) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  const filter_form forms[] = {
      {"per file", filter_configuration()},
      {"long-running", shell_block("Git's long-running filter")},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    temp_dir repo;
    temp_dir home;
    make_repository(repo, home.path());
    const fs::path& dir = repo.path();
    const auto step = [&](const std::string& script) {
      return run_script(dir, home.path(), script);
    };
    ASSERT_EQ(step(form.configuration + filter_attribute()), 0);
    ASSERT_EQ(step("git add -A && git commit -q -m layout\n"), 0);
    const std::string stored_a = committed(dir, home.path(), "a.vyk");
    const std::string stored_b = committed(dir, home.path(), "sub dir/b.vyk");
    EXPECT_NE(stored_a, unconverted) << "the filter stored the layout";
    EXPECT_EQ(status_after_touching(dir, home.path()), "");
    // From a folder of the work tree, the settings at its top.
    repo.write("sub dir/d.vyk", unconverted);
    ASSERT_EQ(step("cd 'sub dir' && git add d.vyk && git commit -q -m d\n"), 0);
    EXPECT_EQ(committed(dir, home.path(), "sub dir/d.vyk"), stored_a);

    // A branch where one file is new and one is gone; then back.
    ASSERT_EQ(step("git checkout -q -b other && git rm -q 'sub dir/b.vyk'\n"), 0);
    repo.write("c.vyk", unconverted);
    ASSERT_EQ(step("git add c.vyk && git commit -q -m other\n"), 0);
    EXPECT_EQ(status_after_touching(dir, home.path()), "");
    ASSERT_EQ(step("git checkout -q -\n"), 0);
    EXPECT_EQ(repo.read("sub dir/b.vyk"), stored_b);
    EXPECT_FALSE(repo.exists("c.vyk"));
    EXPECT_EQ(status_after_touching(dir, home.path()), "");
    ASSERT_EQ(step("git checkout -q other\n"), 0);
    EXPECT_EQ(repo.read("c.vyk"), committed(dir, home.path(), "c.vyk"));
    EXPECT_FALSE(repo.exists("sub dir/b.vyk"));
    ASSERT_EQ(step("git checkout -q -\n"), 0);

    // A file put back by name, over an edit and after a deletion.
    repo.write("a.vyk", "1edited\n");
    ASSERT_EQ(step("git checkout -- a.vyk && rm 'sub dir/b.vyk' && git checkout -- 'sub dir'\n"),
              0);
    EXPECT_EQ(repo.read("a.vyk"), stored_a);
    EXPECT_EQ(repo.read("sub dir/b.vyk"), stored_b);
    EXPECT_EQ(status_after_touching(dir, home.path()), "");

    // A fresh clone, configured as the page says, and a switch in it.
    temp_dir clones;
    ASSERT_EQ(step("git clone -q . '" + (clones / "copy").string() + "'\n"), 0);
    const fs::path copy = clones / "copy";
    ASSERT_EQ(run_script(copy, home.path(), form.configuration), 0);
    EXPECT_EQ(read_file(copy / "a.vyk"), stored_a);
    EXPECT_EQ(status_after_touching(copy, home.path()), "");
    ASSERT_EQ(run_script(copy, home.path(), "git checkout -q other && git checkout -q -\n"), 0);
    EXPECT_EQ(read_file(copy / "sub dir/b.vyk"), stored_b);
    EXPECT_EQ(status_after_touching(copy, home.path()), "");

    // A clone that runs the filter from its first checkout on (git clone -c
    // with the page's settings), before .kelvor itself is written.
    const fs::path configured = clones / "configured";
    ASSERT_EQ(step("git clone -q" + clone_options(form.configuration) + " . '" +
                   configured.string() + "'\n"),
              0);
    EXPECT_EQ(read_file(configured / "a.vyk"), stored_a);
    EXPECT_EQ(read_file(configured / "sub dir/b.vyk"), stored_b);
    EXPECT_EQ(status_after_touching(configured, home.path()), "");
  }
}

TEST(IntegrationPage, TheHookRefusesWhatTheManualRunThenConverts) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  temp_dir repo;
  temp_dir home;
  make_repository(repo, home.path());
  repo.write(".git/hooks/pre-commit", shell_block("A pre-commit hook"));
  fs::permissions(repo / ".git/hooks/pre-commit", fs::perms::owner_all);
  const std::string commit = "git add -A && git commit -q -m layout\n";
  EXPECT_NE(run_script(repo.path(), home.path(), commit), 0);
  ASSERT_EQ(run_script(repo.path(), home.path(), shell_block("Converting by hand")), 0);
  EXPECT_EQ(run_script(repo.path(), home.path(), commit), 0);
  EXPECT_EQ(run_script(repo.path(), home.path(), shell_block("In CI")), 0);
}

}  // namespace
}  // namespace kelvor::testing
