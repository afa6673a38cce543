// Whole runs with the long options: the listing and the diff of a tree, the
// standard input as a filter, their failures, and the round trips through
// the real `patch` and `git` (a clean/smudge filter).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "front/build_info.h"
#include "front/expected_text.h"
#include "support/run_process.h"
#include "support/sample_texts.h"
#include "support/temp_dir.h"
#include "run/thread_budget.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

std::string files_in(const fs::path& dir) {
  std::string listing;
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  // Directory iteration comes in no set order, so without the sort the comparisons would depend on
  // the file system.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) listing += name + "\n";
  return listing;
}

// Runs `command` with /bin/sh in `dir`; its exit status.
int shell(const fs::path& dir, const std::string& command) {
  // The quotes keep a directory name with spaces in one piece, but the name must hold no single
  // quote itself. `command` stays unquoted so that its own redirections and && still work.
  const std::string line = "cd '" + dir.string() + "' && " + command;
  const int status = std::system(line.c_str());
  // system() returns a wait status, in which an exit with 1 reads as 256, so it has to be
  // unpacked. A shell that was killed or could not be started gives -1, which no real exit status
  // equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const char* tool) {
  return shell(fs::temp_directory_path(), std::string("command -v ") + tool + " >/dev/null") == 0;
}

// Turns an option string of a test table into separate arguments. Repeated spaces yield no empty
// words, and "" yields no words at all, so the table rows without options pass no stray empty
// argument. For "-l -c" the first word ends at 2, the next search starts at 3, and the second word
// ends at 5, the size.
std::vector<std::string> split_words(const std::string& options) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < options.size()) {
    const std::size_t space = options.find(' ', at);
    const std::size_t end = space == std::string::npos ? options.size() : space;
    if (end > at) words.push_back(options.substr(at, end - at));
    // After the last word this lands one past the size, which is why the loop tests with < and not
    // for equality.
    at = end + 1;
  }
  return words;
}

// Takes `a` by value, so the caller's list is left as it was. The order is kept, which lets calls
// be nested as mode, then options, then files.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

process_options with_input(std::string input) {
  process_options options;
  options.input = std::move(input);
  return options;
}

TEST(LongOptionRun, HelpAndVersionGoToTheStandardOutput) {
  temp_dir dir;
  dir.write("a.vyk", sample);
  // The long name is accepted in capitals and wins from the middle of the line: neither the file
  // before it nor the -z after it has any effect on the output or the status.
  const auto help = run_kelvor({"a.vyk", "--HELP", "-z"}, dir.path());
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with(usage_text));
  EXPECT_NE(help.out.find("--stdin"), std::string::npos);
  const auto version = run_kelvor({"--version"}, dir.path());
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, cat("kelvor ", version_text, "\nbuilt ", build_date(), " ", build_time(), "\n"));
  EXPECT_EQ(dir.read("a.vyk"), sample);
  EXPECT_EQ(files_in(dir.path()), "a.vyk\n");
}

TEST(LongOptionRun, OtherDoubleDashWordsStayBadOptions) {
  temp_dir dir;
  dir.write("a.vyk", sample);
  // Unknown names, a value where none belongs, a single dash, and a missing or zero job count all
  // take the same path: one rejection message, nothing converted, and status 0 as long as no valid
  // long option stands beside them.
  for (const char* word : {"--foo", "--check=x", "-check", "--Stdin=1", "--jobs=0", "--jobs"}) {
    SCOPED_TRACE(word);
    const auto result = run_kelvor({word, "a.vyk"}, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, rejected(word));
    EXPECT_EQ(result.out, "");
  }
  // With a long option beside them the messages are the same, and the
  // status says that nothing was checked.
  const auto result = run_kelvor({"--check", "--foo", "a.vyk"}, dir.path());
  EXPECT_EQ(result.err, rejected("--foo"));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(dir.read("a.vyk"), sample);
}

TEST(LongOptionRun, AfterTheEndMarkerANameMayBeginWithADash) {
  temp_dir dir;
  dir.write("-odd.vyk", sample);
  const auto result = run_kelvor({"-l", "--", "-odd.vyk"}, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  // The size reported is that of the old contents, not of what the update writes.
  EXPECT_EQ(result.out, cat("updating file -odd.vyk (", std::to_string(sample.size()), " bytes)\n"));
  // These settings must mirror the command line: -l without a number sets only the flag and leaves
  // the length at its default.
  run_settings length;
  length.break_at_length = true;
  EXPECT_EQ(dir.read("-odd.vyk"), converted(sample, length));
}

// A file big enough for several threads: every thread count, and the
// default, writes what one thread writes, and says the same.
TEST(LongOptionRun, JobsConvertABigFileAsOneThreadDoes) {
  // The loop ends at least 4 KiB above threaded_file_size, so the text cannot fall short of that
  // bound when the samples change in length.
  std::string big;
  while (big.size() < threaded_file_size + 4096) big += sample + second_sample + "\n";
  // The same settings as "-l7 -s" below; the two have to be changed together.
  run_settings settings;
  settings.break_at_length = true;
  settings.max_length = 7;
  settings.break_keywords = true;
  const std::string expected = converted(big, settings);
  for (const std::vector<std::string>& jobs :
       {std::vector<std::string>{"--jobs=1"}, {"--JOBS=2"}, {"--jobs=7"}, {}}) {
    SCOPED_TRACE(jobs.empty() ? "default" : jobs[0]);
    temp_dir dir;
    dir.write("big.vyk", big);
    const auto result = run_kelvor(joined(jobs, {"-l7", "-s", "big.vyk"}), dir.path());
    EXPECT_EQ(result.exit_status, 0);
    // The count line appears only in the rows that pass a long option. The default row has short
    // options alone, and its error stream stays empty.
    EXPECT_EQ(result.err, jobs.empty() ? "" : "1 file updated, 0 unchanged, 0 failed\n");
    EXPECT_EQ(result.out, cat("updating file big.vyk (", std::to_string(big.size()), " bytes)\n"));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two copies of a very large text.
    EXPECT_TRUE(dir.read("big.vyk") == expected);
    EXPECT_EQ(files_in(dir.path()), "big.vyk\n");
  }
}

TEST(LongOptionRun, CheckListsBeforeAndNotAfterAConversion) {
  temp_dir dir;
  dir.write("a.vyk", sample);
  dir.write("sub/b.vyk", second_sample);
  dir.write("done.vyk", "* plain\n");
  const std::vector<std::string> files = {"a.vyk", "sub/b.vyk", "done.vyk"};
  for (const char* options : {"-l -c -b", "-l30 -s -u1", "-r FETCH"}) {
    SCOPED_TRACE(options);
    const auto before = run_kelvor(joined(joined({"--check"}, split_words(options)), files), dir.path());
    EXPECT_EQ(before.exit_status, 1);
    // Without -b a line has to end in \r\n, so done.vyk, with its bare \n, needs a change under
    // the last two option sets: 3 and 0. With -b the bare \n is right and that file counts as
    // unchanged: 2 and 1.
    EXPECT_EQ(before.err, std::string(options) == "-l -c -b"
                              ? "2 files would change, 1 unchanged, 0 failed\n"
                              : "3 files would change, 0 unchanged, 0 failed\n");
    EXPECT_EQ(before.out, std::string(options) == "-l -c -b" ? "a.vyk\nsub/b.vyk\n"
                                                             : "a.vyk\nsub/b.vyk\ndone.vyk\n");
    // The update needs the very options of the two checks around it, since a check measures a file
    // against the conversion those options give.
    ASSERT_EQ(run_kelvor(joined(joined({"-q"}, split_words(options)), files), dir.path()).exit_status, 0);
    const auto after = run_kelvor(joined(joined({"--CHECK"}, split_words(options)), files), dir.path());
    EXPECT_EQ(after.exit_status, 0);
    EXPECT_EQ(after.out, "");
    EXPECT_EQ(after.err, "0 files would change, 3 unchanged, 0 failed\n");
    // The next option set must start from unconverted files again, or its first check would judge
    // the output of this one.
    dir.write("a.vyk", sample);
    dir.write("sub/b.vyk", second_sample);
    dir.write("done.vyk", "* plain\n");
  }
  EXPECT_EQ(files_in(dir.path()), "a.vyk\ndone.vyk\nsub\nsub/b.vyk\n");
}

TEST(LongOptionRun, CreateIsNotIdempotentForOstraneKeywords) {
  temp_dir dir;
  dir.write("a.vyk", "1ab&A&cd\n");
  ASSERT_EQ(run_kelvor({"-q", "-b", "-r", "CREATE", "a.vyk"}, dir.path()).exit_status, 0);
  // The same options run over their own output change it once more, so a check right after a
  // successful conversion still lists the file. This is why CREATE is absent from the option sets
  // of the before-and-after test.
  const auto again = run_kelvor({"--check", "-b", "-r", "CREATE", "a.vyk"}, dir.path());
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(again.out, "a.vyk\n");
}

TEST(LongOptionRun, CheckFailuresKeepTheirMessagesAndStatus) {
  temp_dir dir;
  dir.write("a.vyk", sample);
  fs::create_symlink("nowhere.vyk", dir / "dangling.vyk");
  fs::create_directory(dir / "lists.d");
  const auto missing = run_kelvor({"--check", "-l", "lists.d", "missing.vyk"}, dir.path());
  // The status is the error number of the failure, 2 for ENOENT, and not the 1 that stands for
  // files that would change.
  EXPECT_EQ(missing.exit_status, 2);
  // The directory is no file of the run: it counts nowhere.
  EXPECT_EQ(missing.err, "Cannot find file missing.vyk: No such file or directory\n"
                         "0 files would change, 0 unchanged, 1 failed\n");
  const auto dangling = run_kelvor({"--diff", "dangling.vyk"}, dir.path());
  EXPECT_EQ(dangling.exit_status, 2);
  // The message names the link that was given, not the target that is absent.
  EXPECT_EQ(dangling.err, "Cannot find file dangling.vyk: No such file or directory\n"
                          "0 files would change, 0 unchanged, 1 failed\n");
  // A read-only file can be checked.
  ::chmod((dir / "a.vyk").c_str(), 0444);
  // Mode 0444 grants no writing, so "0 failed" holds only if the check asks for no write access.
  // For the superuser these bits do not bind, and the run then shows less.
  const auto read_only = run_kelvor({"--check", "-l", "a.vyk"}, dir.path());
  EXPECT_EQ(read_only.exit_status, 1);
  EXPECT_EQ(read_only.out, "a.vyk\n");
  EXPECT_EQ(read_only.err, "1 file would change, 0 unchanged, 0 failed\n");
}

TEST(LongOptionRun, AClosedStandardOutputFailsAListingAndAFilter) {
  temp_dir dir;
  dir.write("a.vyk", sample);
  process_options closed;
  closed.output_closed = true;
  const auto listing = run_kelvor({"--check", "-l", "a.vyk"}, dir.path(), closed);
  EXPECT_EQ(listing.exit_status, 1);
  // The failed write takes the place of the count line: nothing else reaches the error stream.
  EXPECT_EQ(listing.err, "Error writing file <stdout>\n");
  // The closed output stays set in `closed`, so the filter run has both its input and nowhere to
  // write.
  closed.input = sample;
  const auto filter = run_kelvor({"--stdin", "-l"}, dir.path(), closed);
  EXPECT_EQ(filter.exit_status, 1);
  EXPECT_EQ(filter.err, "Error writing file <stdout>\n");
  EXPECT_EQ(dir.read("a.vyk"), sample);
}

TEST(LongOptionRun, FilterConvertsLikeTheInPlaceRun) {
  temp_dir dir;
  std::string long_text = cat("1", std::string(70, 'x'), "\n1ab{.cd\n");
  // Two lines stand before the loop, which adds 99,996 more: 99,998 lines in all, just short of
  // 100,000 before conversion.
  for (int i = 4; i < 100000; ++i) long_text += "p\n";
  struct filter_case {
    const char* options;
    std::string text;
  };
  const filter_case cases[] = {
      {"", sample}, {"-b -l -c", sample}, {"-r CREATE", long_text}, {"-r create -b", sample},
      {"-r FETCH", sample + "\x1a"}, {"-l -b", second_sample},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    dir.write("a.vyk", c.text);
    // The filter has to run before the in-place update, while a.vyk still holds the same text as
    // the input.
    const auto filtered = run_kelvor(joined({"--stdin"}, split_words(c.options)), dir.path(),
                                     with_input(c.text));
    EXPECT_EQ(filtered.exit_status, 0);
    EXPECT_EQ(filtered.err, "");
    ASSERT_EQ(run_kelvor(joined({"-q", "a.vyk"}, split_words(c.options)), dir.path()).exit_status, 0);
    EXPECT_TRUE(filtered.out == dir.read("a.vyk")) << "the filtered bytes differ";
  }
}

TEST(LongOptionRun, FilterBadInput) {
  temp_dir dir;
  dir.write("a.vyk", sample);
  // A file name beside --stdin is refused before anything is converted: no output, and the file
  // keeps its bytes.
  const auto with_file = run_kelvor({"--stdin", "-l", "a.vyk"}, dir.path(), with_input(sample));
  EXPECT_EQ(with_file.exit_status, 1);
  EXPECT_EQ(with_file.err, "File argument with --stdin: a.vyk\n" + usage_text);
  EXPECT_EQ(with_file.out, "");
  EXPECT_EQ(dir.read("a.vyk"), sample);

  process_options directory;
  // Linux lets a directory be opened for reading and fails the first read with EISDIR, so the
  // error comes up only once the run reads its input. Its number becomes the exit status under
  // either hook.
  directory.input_path = dir.path().string();
  for (const char* hook : {"FETCH", "CREATE"}) {
    SCOPED_TRACE(hook);
    const auto result = run_kelvor({"--stdin", "-r", hook}, dir.path(), directory);
    EXPECT_EQ(result.exit_status, EISDIR);
    EXPECT_EQ(result.err, "Error opening file <stdin>: Is a directory\n");
    EXPECT_EQ(result.out, "");
  }
  const auto checked = run_kelvor({"--stdin", "--check"}, dir.path(), directory);
  EXPECT_EQ(checked.exit_status, EISDIR);
  // A check that could not read its input ends with this message alone, without a count line.
  EXPECT_EQ(checked.err, "Error opening file <stdin>: Is a directory\n");
}

TEST(LongOptionRun, StandardInputCanBeCheckedAsDash) {
  temp_dir dir;
  const auto listed = run_kelvor({"--stdin", "--check", "-l", "-c"}, dir.path(), with_input(sample));
  EXPECT_EQ(listed.exit_status, 1);
  EXPECT_EQ(listed.out, "-\n");
  // Without -b the \r\n ending is already what the conversion writes, so nothing is listed.
  const auto same = run_kelvor({"--check", "--stdin"}, dir.path(), with_input("* p\r\n"));
  EXPECT_EQ(same.exit_status, 0);
  EXPECT_EQ(same.out, "");
  const auto diff = run_kelvor({"--stdin", "--diff", "-b", "-c"}, dir.path(), with_input("1a{.b\n"));
  EXPECT_EQ(diff.exit_status, 1);
  // The record "1a{.b" is broken before the brace into "1a" and "2{.b". The hunk header therefore
  // reads "-1" for one old line, its count left out as unified diffs allow, and "+1,2" for two new
  // ones.
  EXPECT_EQ(diff.out, "--- -\n+++ -\n@@ -1 +1,2 @@\n-1a{.b\n+1a\n+2{.b\n");
}

// Data past the memory bound waits in a temporary file, which goes however
// the run ends.
TEST(LongOptionRun, TheTemporaryFileGoesOnEveryExit) {
  temp_dir dir;
  temp_dir scratch;
  std::string big;
  while (big.size() < 6 * 1024 * 1024) big += "1abcdefghij{.klmnopqrstuvwxyz %I% &A&\n* plain\n";
  process_options options = with_input(big);
  // A scratch directory of its own makes the listing below exact: anything found in it was left by
  // this run.
  options.environment = {"TMPDIR=" + scratch.path().string()};
  const auto done = run_kelvor({"--stdin", "-b", "-r", "REPLACE"}, dir.path(), options);
  EXPECT_EQ(done.exit_status, 0);
  EXPECT_EQ(done.err, "");
  dir.write("big.vyk", big);
  ASSERT_EQ(run_kelvor({"-q", "-b", "-r", "REPLACE", "big.vyk"}, dir.path()).exit_status, 0);
  EXPECT_TRUE(done.out == dir.read("big.vyk")) << "the filtered bytes differ";
  EXPECT_EQ(files_in(scratch.path()), "");

  // SIGTERM can be caught, so the run may still clean up and exit with 128 + 15 = 143. SIGKILL
  // cannot, so an empty directory afterwards means that the temporary file had no name there when
  // the signal came.
  for (const int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    // The input and TMPDIR carry over from the first run; only the signal changes.
    options.signal_when_input_read = signal_number;
    const auto ended = run_kelvor({"--stdin", "-r", "CREATE"}, dir.path(), options);
    if (signal_number == SIGKILL) {
      EXPECT_EQ(ended.killed_by_signal, SIGKILL);
    } else {
      EXPECT_EQ(ended.exit_status, 128 + signal_number);
      EXPECT_EQ(ended.err, "");
    }
    // The signal arrives once the input is read, and by then not one converted byte may have been
    // written.
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(files_in(scratch.path()), "");
  }
}

// What `patch -p0` makes of the diff of the unconverted tree is what the
// in-place run writes, byte for byte.
TEST(LongOptionRun, PatchAppliesTheDiffToTheInPlaceResult) {
  if (!have("patch")) GTEST_SKIP() << "GNU patch is not installed";
  temp_dir patched;
  temp_dir in_place;
  std::string long_text;
  for (int i = 0; i < 100001; ++i) long_text += i % 1000 == 0 ? "1a{.b &C& c\n" : "* p\n";
  const std::vector<std::pair<std::string, std::string>> tree = {
      {"a.vyk", sample}, {"sub/b.vyk", second_sample}, {"with space.vyk", sample},
      {"same.vyk", "* plain\r\n"}, {"long.vyk", long_text}};
  for (const char* options : {"", "-l -c", "-b -l25 -c -s -u1", "-r CREATE", "-r REPLACE -b",
                              "-r FETCH -b", "-u0 -b"}) {
    SCOPED_TRACE(options);
    std::vector<std::string> names;
    for (const auto& [name, text] : tree) {
      // Both trees are written afresh for each option set, as the patch and the update changed
      // them in the round before.
      patched.write(name, text);
      in_place.write(name, text);
      names.push_back(name);
    }
    const auto diff = run_kelvor(joined(joined({"--diff"}, split_words(options)), names), patched.path());
    EXPECT_EQ(diff.exit_status, 1);
    // How many files change depends on the options, so only the end of the count line is compared.
    // The single newline then shows that no other message came with it.
    EXPECT_TRUE(diff.err.ends_with(" unchanged, 0 failed\n")) << diff.err;
    EXPECT_EQ(std::count(diff.err.begin(), diff.err.end(), '\n'), 1) << diff.err;
    // The diff is saved only after the run has ended and removed before the listings are compared,
    // so it is never part of the tree.
    write_file(patched / "changes.diff", diff.out);
    // -p0 takes paths such as sub/b.vyk as they stand. Without --no-backup-if-mismatch an inexact
    // match would leave an .orig file behind and upset the comparison of the listings.
    EXPECT_EQ(shell(patched.path(), "patch -p0 -s --no-backup-if-mismatch < changes.diff"), 0);
    fs::remove(patched / "changes.diff");
    ASSERT_EQ(run_kelvor(joined(joined({"-q"}, split_words(options)), names), in_place.path()).exit_status, 0);
    for (const auto& name : names) {
      EXPECT_TRUE(patched.read(name) == in_place.read(name)) << name;
    }
    EXPECT_EQ(files_in(patched.path()), files_in(in_place.path()));
  }
}

// A git clean/smudge filter: what `git add` stores is the CREATE
// conversion, what `git checkout` writes the FETCH conversion of that.
TEST(LongOptionRun, GitStoresAndChecksOutThroughTheFilter) {
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  temp_dir repo;
  const std::string tool = kelvor_executable().string();
  // With HOME inside the repository and the system file ignored, the settings of whoever runs the
  // test cannot change what git does.
  const std::string git = "HOME='" + repo.path().string() + "' GIT_CONFIG_NOSYSTEM=1 git";
  // The double quotes are for this shell, while the single quotes inside them reach git, which
  // hands the filter command to a shell of its own; a tool path with spaces survives both. With
  // `required` set, a failing filter fails the git command instead of letting unconverted bytes
  // through.
  ASSERT_EQ(shell(repo.path(),
                  git + " init -q . && " + git + " config user.email kelvor@example.com && " +
                      git + " config user.name kelvor && " + git +
                      " config filter.vyk.clean \"'" + tool + "' --stdin -b -r CREATE\" && " +
                      git + " config filter.vyk.smudge \"'" + tool + "' --stdin -b -r FETCH\" && " +
                      git + " config filter.vyk.required true"),
            0);
  // The attributes must be in place before `git add`, or a.vyk would be stored without passing the
  // filter.
  repo.write(".gitattributes", "*.vyk filter=vyk\n");
  repo.write("a.vyk", sample);
  ASSERT_EQ(shell(repo.path(), git + " add .gitattributes a.vyk && " + git + " commit -q -m first"), 0);
  // Plain `cat-file blob` prints the stored bytes without running the smudge filter, so this is
  // what the clean filter wrote.
  ASSERT_EQ(shell(repo.path(), git + " cat-file blob HEAD:a.vyk > stored"), 0);

  // The two settings repeat the options of the filter commands above, with binary_output standing
  // for -b.
  run_settings create;
  create.hook_command = zul_command::create;
  create.binary_output = true;
  run_settings fetch;
  fetch.hook_command = zul_command::fetch;
  fetch.binary_output = true;
  const std::string stored = repo.read("stored");
  EXPECT_EQ(stored, converted(sample, create));

  // With the file gone, checkout has to write it anew and so run the smudge filter; an unmodified
  // file would be left alone.
  fs::remove(repo / "a.vyk");
  ASSERT_EQ(shell(repo.path(), git + " checkout -- a.vyk"), 0);
  // The expected text starts from the stored blob and not from the sample, because the smudge
  // filter sees only what clean produced.
  EXPECT_EQ(repo.read("a.vyk"), converted(stored, fetch));
  // The working file is clean as git sees it: the filter gives the same blob.
  EXPECT_EQ(shell(repo.path(), git + " diff --quiet -- a.vyk"), 0);
}

}  // namespace
}  // namespace kelvor::testing
