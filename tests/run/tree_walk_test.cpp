// The walk of a tree over the fake file system: the patterns, the order,
// what is passed over, an unreadable directory, and the loops that take
// the walk's files (the update with --recursive, --check and --diff).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/hook_presets.h"
#include "support/memory_stream.h"
#include "support/string_sink.h"
#include "check/check_loop.h"
#include "support/fake_file_system.h"
#include "batch/file_loop.h"
#include "run/name_pattern.h"
#include "run/tree_walk.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

struct pattern_case {
  const char* pattern;
  const char* name;
  bool fold_case;
  bool matches;
};

// A pattern must match the whole name: "*.vyk" refuses "a.vyk.bak", and "r*.vyk" refuses
// "orders.vyk" although an 'r' comes later in it. A star may take nothing, a question mark takes
// exactly one byte. The row of a's has no 'b' at its end, so a matcher that goes back to its stars
// has many splits to try before it can refuse.
TEST(NamePattern, MatchesStarsAndQuestionMarks) {
  const pattern_case cases[] = {
      {"*.vyk", "a.vyk", false, true},
      {"*.vyk", ".vyk", false, true},
      {"*.vyk", "a.vyk.bak", false, false},
      {"*.vyk", "a.VYK", false, false},
      {"*.vyk", "a.VYK", true, true},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"*", "", false, true},
      {"", "", false, true},
      {"", "a", false, false},
      {"a*b*c", "aXbYbZc", false, true},
      {"a*b*c", "aXbYbZ", false, false},
      {"**x", "x", false, true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
      {"r*.vyk", "orders.vyk", false, false},
      {"x?", "x\n", false, true},  // any byte, a line feed too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_matches(c.pattern, c.name, c.fold_case), c.matches)
        << c.pattern << " " << c.name << " " << c.fold_case;
  }
}

// Files and unreadable directories go into one list, so that a test sees their order among each
// other as well.
class recording_visitor final : public tree_visitor {
 public:
  bool file(const std::string& path) override {
    seen.push_back(path);
    // False ends the walk: with `stop_after` 2 the first file gives 1 < 2 and goes on, the second
    // gives 2 < 2 and stops. The default is far above what the trees here hold.
    return seen.size() < stop_after;
  }
  bool unreadable(const std::string& path, int error_number) override {
    seen.push_back(cat("unreadable ", path, " ", std::to_string(error_number)));
    return true;
  }
  std::vector<std::string> seen;
  std::size_t stop_after = 1000;
};

// A tree with every kind of entry the walk must tell apart.
void add_tree(fake_file_system& fs) {
  fs.add_directory("t");
  // Added before a.vyk, so that the order of adding cannot pass for the sorted order.
  fs.add_file("t/b.vyk", "1b\n");
  fs.add_file("t/a.vyk", "1a\n");
  fs.add_file("t/a.txt", "1t\n");
  fs.add_file("t/with space.vyk", "1s\n");
  fs.add_file("t/line\nfeed.vyk", "1n\n");
  fs.add_directory("t/m");
  fs.add_file("t/m/x.vyk", "1x\n");
  fs.add_directory("t/m/z");
  fs.add_file("t/m/z/deep.vyk", "1d\n");
  // A directory that the default walk passes over, though it takes the file .dot.vyk: the leading
  // dot alone does not keep a file out.
  fs.add_directory("t/.git");
  fs.add_file("t/.git/hidden.vyk", "1h\n");
  fs.add_file("t/.dot.vyk", "1o\n");
  // Links met inside the tree are passed over, be it to a directory or with a matching name; a
  // link given as the start is followed.
  fs.add_link("t/linked", "m/z");  // from the link's own directory
  fs.add_link("t/link.vyk", "t/a.vyk");
  fs.add_directory("t/n.vyk");  // a directory whose name matches
}

struct walk_case {
  const char* label;
  // In order: the includes, the excludes, and whether to go into subdirectories. Cases that leave
  // the last one out do descend.
  walk_rules rules;
  std::vector<std::string> seen;
};

class TreeWalk : public ::testing::TestWithParam<walk_case> {};

// A directory's files come where its name sorts among its siblings: those of t/m stand between
// "t/line\nfeed.vyk" and "t/with space.vyk".
TEST_P(TreeWalk, TakesTheRegularFilesThePatternsTakeInSortedOrder) {
  fake_file_system fs;
  add_tree(fs);
  recording_visitor visitor;
  EXPECT_EQ(walk_tree(fs, "t", GetParam().rules, visitor), walk_end::done);
  EXPECT_EQ(visitor.seen, GetParam().seen);
}

const walk_case walk_cases[] = {
    {"the default pattern",
     {},
     {"t/.dot.vyk", "t/a.vyk", "t/b.vyk", "t/line\nfeed.vyk", "t/m/x.vyk", "t/m/z/deep.vyk",
      "t/with space.vyk"}},
    {"several includes and an exclude",
     {{"*.txt", "*.vyk"}, {"?.vyk"}, true},
     {"t/.dot.vyk", "t/a.txt", "t/line\nfeed.vyk", "t/m/z/deep.vyk", "t/with space.vyk"}},
    {"excludes alone keep the default include",
     {{}, {"*e*"}, true},
     {"t/.dot.vyk", "t/a.vyk", "t/b.vyk", "t/m/x.vyk"}},
    {"without descending",
     {{}, {}, false},
     {"t/.dot.vyk", "t/a.vyk", "t/b.vyk", "t/line\nfeed.vyk", "t/with space.vyk"}},
    {"an exclude that names a directory prunes it",
     {{}, {"m"}},
     {"t/.dot.vyk", "t/a.vyk", "t/b.vyk", "t/line\nfeed.vyk", "t/with space.vyk"}},
    {"a base-name exclude prunes at any depth",
     {{}, {"z"}},
     {"t/.dot.vyk", "t/a.vyk", "t/b.vyk", "t/line\nfeed.vyk", "t/m/x.vyk", "t/with space.vyk"}},
    {"an exclude with a slash is a path from the start",
     {{}, {"m/z", "b.vyk/", "./x.vyk"}},
     {"t/.dot.vyk", "t/a.vyk", "t/b.vyk", "t/line\nfeed.vyk", "t/m/x.vyk", "t/with space.vyk"}},
    {"a star in a path stays within its part",
     {{}, {"m/*.vyk", "*/deep.vyk"}},
     {"t/.dot.vyk", "t/a.vyk", "t/b.vyk", "t/line\nfeed.vyk", "t/m/z/deep.vyk",
      "t/with space.vyk"}},
    {"a trailing slash takes directories only, a leading ./ anchors",
     {{}, {"a.vyk/", "./z", "/m/z/"}},
     {"t/.dot.vyk", "t/a.vyk", "t/b.vyk", "t/line\nfeed.vyk", "t/m/x.vyk", "t/with space.vyk"}},
    {"an include with a path takes nothing",
     {{"m/*.vyk"}, {}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Rules, TreeWalk, ::testing::ValuesIn(walk_cases), by_label());

TEST(NamePattern, PathPatternsMatchPartByPart) {
  EXPECT_TRUE(path_matches("gen/*", "gen/a.vyk", false));
  EXPECT_TRUE(path_matches("gen/*", "gen/old", false));
  EXPECT_FALSE(path_matches("gen/*", "gen/old/a.vyk", false));
  EXPECT_FALSE(path_matches("gen/*", "gen", false));
  EXPECT_TRUE(path_matches("*/old", "gen/old", false));
  EXPECT_FALSE(path_matches("*", "gen/old", false));
  EXPECT_FALSE(path_matches("g?n/old", "g/n/old", false));
  EXPECT_TRUE(path_matches("GEN/Old", "gen/old", true));
}

TEST(TreeWalkEdges, TellsWhichIncludesMatchedAFile) {
  fake_file_system fs;
  add_tree(fs);
  // The quotes in the second include are ordinary characters of the pattern, as when a shell did
  // not remove them, so it matches no name in the tree.
  walk_rules rules{{"*.txt", "'*.vyk'", "*.vyk"}, {"a.*"}};
  // One flag for each include, in the same order, sized before the walk; the rules hold just a
  // pointer to it, so it must outlive the walk.
  std::vector<bool> matched(rules.includes.size(), false);
  rules.includes_matched = &matched;
  recording_visitor visitor;
  walk_tree(fs, "t", rules, visitor);
  // a.txt is excluded, yet its include matched it.
  EXPECT_EQ(matched, (std::vector<bool>{true, false, true}));
}

TEST(TreeWalkEdges, AnExcludedDirectoryIsNeverRead) {
  fake_file_system fs;
  add_tree(fs);
  fs.add_fault({.op = fs_op::list_directory, .error = 13, .name = "t/m"});
  recording_visitor visitor;
  walk_tree(fs, "t", {{}, {"m/"}}, visitor);
  // The fault waits on the listing of t/m. That it has not fired shows that the directory was
  // pruned before it was read, not merely that its files were dropped afterwards.
  EXPECT_FALSE(fs.all_faults_fired());
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"t/.dot.vyk", "t/a.vyk", "t/b.vyk",
                                                    "t/line\nfeed.vyk", "t/with space.vyk"}));
}

// The walk of "." names its files, and a directory it cannot read,
// without "./".
TEST(TreeWalkEdges, TheWalkOfTheCurrentDirectoryNamesWithoutItsPrefix) {
  fake_file_system fs;
  fs.add_file("a.vyk", "1a\n");
  fs.add_directory("m");
  fs.add_file("m/x.vyk", "1x\n");
  fs.add_directory("n");
  // Both spellings of the current directory must give the same names, also for a file one level
  // down: "m/x.vyk", not "./m/x.vyk".
  for (const char* root : {".", "./"}) {
    fs.add_fault({.op = fs_op::list_directory, .error = 13, .name = "n"});
    recording_visitor visitor;
    walk_tree(fs, root, {}, visitor);
    EXPECT_EQ(visitor.seen, (std::vector<std::string>{"a.vyk", "m/x.vyk", "unreadable n 13"}))
        << root;
  }
}

TEST(TreeWalkEdges, AnUnreadableDirectoryIsToldAndTheWalkGoesOn) {
  fake_file_system fs;
  add_tree(fs);
  fs.add_fault({.op = fs_op::list_directory, .error = 13, .name = "t/m"});
  recording_visitor visitor;
  walk_tree(fs, "t", {}, visitor);
  EXPECT_TRUE(fs.all_faults_fired());
  // The failure is told where the files of t/m would have come. Nothing below it appears,
  // t/m/z/deep.vyk included, since t/m/z is known just from the listing that failed.
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"t/.dot.vyk", "t/a.vyk", "t/b.vyk",
                                                    "t/line\nfeed.vyk", "unreadable t/m 13",
                                                    "t/with space.vyk"}));
}

// The names begin with the start as it was given, "t/linked" and not the link's target, and a
// separator already at its end is not doubled.
TEST(TreeWalkEdges, TheStartMayBeALinkOrEndInASeparator) {
  fake_file_system fs;
  add_tree(fs);
  recording_visitor through_link;
  walk_tree(fs, "t/linked", {}, through_link);
  EXPECT_EQ(through_link.seen, std::vector<std::string>{"t/linked/deep.vyk"});
  recording_visitor with_slash;
  walk_tree(fs, "t/m/", {}, with_slash);
  EXPECT_EQ(with_slash.seen, (std::vector<std::string>{"t/m/x.vyk", "t/m/z/deep.vyk"}));
}

// Once the visitor has answered false it is not called again, and the result tells this end from a
// finished walk. A start that is a file is reported by the result alone, without a call to the
// visitor.
TEST(TreeWalkEdges, AVisitorEndsTheWalkAndAFileIsNoTree) {
  fake_file_system fs;
  add_tree(fs);
  recording_visitor visitor;
  visitor.stop_after = 2;
  EXPECT_EQ(walk_tree(fs, "t", {}, visitor), walk_end::stopped);
  EXPECT_EQ(visitor.seen.size(), 2u);
  recording_visitor file;
  EXPECT_EQ(walk_tree(fs, "t/a.vyk", {}, file), walk_end::not_a_directory);
  EXPECT_TRUE(file.seen.empty());
}

// The patterns hold inside a walk and not for the arguments themselves: t/a.txt is handed on
// although the default include would not take it, and so is a missing file, left to the visitor to
// deal with.
TEST(VisitArguments, WalksDirectoriesOnlyWithRulesAndHandsOnEverythingElse) {
  fake_file_system fs;
  add_tree(fs);
  const std::vector<std::string> arguments{"t/m", "missing.vyk", "t/a.txt"};
  recording_visitor walked;
  const walk_rules rules;
  visit_arguments(arguments, fs, &rules, walked);
  EXPECT_EQ(walked.seen, (std::vector<std::string>{"t/m/x.vyk", "t/m/z/deep.vyk", "missing.vyk",
                                                   "t/a.txt"}));
  // Without rules even the directory t/m is handed on as it stands. The unchanged length of the
  // log shows that the file system was not asked what the arguments are.
  const std::size_t looked = fs.log().size();
  recording_visitor listed;
  visit_arguments(arguments, fs, nullptr, listed);
  EXPECT_EQ(listed.seen, arguments);
  EXPECT_EQ(fs.log().size(), looked) << "no look at a list without a walk";
}

// Six bytes, the size in the update's messages. A field start within the line gives
// `break_at_fields` something to change.
const std::string changing = "1a{.b\n";

// The update with --recursive and the check take the walk's files as a
// list of them, and an unreadable directory fails the run.
TEST(TreeLoops, UpdateAndCheckTakeTheWalkAndFailOnAnUnreadableDirectory) {
  run_settings settings;
  settings.break_at_fields = true;
  apply_hook_presets(settings);
  const auto make_tree = [&](fake_file_system& fs) {
    fs.add_directory("t");
    fs.add_file("t/a.vyk", changing);
    fs.add_directory("t/d");
    fs.add_file("t/d/b.vyk", changing);
    fs.add_directory("t/e");
    // Already in converted form: the update still names it in its messages, but the check must not
    // list it.
    fs.add_file("t/e/c.vyk", converted(changing, settings));
    // Since t/d cannot be listed, its b.vyk is never reached and must keep its bytes, while t/e,
    // which sorts after it, is still walked.
    fs.add_fault({.op = fs_op::list_directory, .error = 13, .name = "t/d"});
  };
  {
    fake_file_system fs;
    make_tree(fs);
    string_sink out;
    string_sink err;
    console con{out, err};
    const walk_rules rules;
    const int status = update_listed_files(std::vector<std::string>{"t"}, settings, con, fs, &rules);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.text(), cat("updating file t/a.vyk (6 bytes)\nupdating file t/e/c.vyk (",
                              std::to_string(converted(changing, settings).size()), " bytes)\n"));
    EXPECT_EQ(err.text(), "Cannot read directory t/d: error 13\n");
    EXPECT_EQ(fs.node("t/a.vyk")->data, converted(changing, settings));
    EXPECT_EQ(fs.node("t/d/b.vyk")->data, changing);
  }
  {
    fake_file_system fs;
    make_tree(fs);
    string_sink out;
    string_sink err;
    console con{out, err};
    std::string listing;
    // The check's listing goes to the standard output opened through `io`, not to the console, so
    // it is caught in a string of its own. The standard input is made to fail with error 9.
    const standard_io io{[](stream_mode) -> open_result { return {nullptr, 9}; },
                         [&](stream_mode mode) -> open_result {
                           return {make_memory_writer(listing, mode, {}), 0};
                         }};
    // t/e holds just the converted file and adds nothing to the listing; t then brings the one
    // file that would change.
    const int status = check_listed_files(std::vector<std::string>{"t/e", "t"}, settings,
                                          check_kind::list, con, fs, io, {});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(listing, "t/a.vyk\n");
    EXPECT_EQ(err.text(), "Cannot read directory t/d: error 13\n");
  }
  {
    // Nothing would change, and still the run does not pass.
    fake_file_system fs;
    make_tree(fs);
    string_sink out;
    string_sink err;
    console con{out, err};
    std::string listing;
    const standard_io io{[](stream_mode) -> open_result { return {nullptr, 9}; },
                         [&](stream_mode mode) -> open_result {
                           return {make_memory_writer(listing, mode, {}), 0};
                         }};
    // With no file to list, the status is the error number of the failed listing, 13; above, where
    // a file would change, it is 1.
    EXPECT_EQ(check_listed_files(std::vector<std::string>{"t/d"}, settings, check_kind::list, con,
                                 fs, io, {}),
              13);
    EXPECT_EQ(listing, "");
  }
}

// In a batch the files before an unreadable directory are told before it.
TEST(TreeLoops, ABatchTellsTheFilesBeforeAnUnreadableDirectoryFirst) {
  // With 1 each file is flushed by itself. With 8 the two files before t/c do not fill a batch, so
  // they are still waiting when the directory fails, and their messages must come out before its
  // own.
  for (const std::size_t per_flush : {std::size_t{1}, std::size_t{8}}) {
    SCOPED_TRACE(per_flush);
    fake_file_system fs;
    fs.flush_in_batches(per_flush);
    fs.add_directory("t");
    // Read-only, so that its update fails with error 13. One such file on each side of t/c gives a
    // message before and after the directory's, which makes the order visible.
    fs.add_file("t/a.vyk", changing, 0444);
    fs.add_file("t/b.vyk", changing);
    fs.add_directory("t/c");
    fs.add_file("t/d.vyk", changing, 0444);
    fs.add_fault({.op = fs_op::list_directory, .error = 13, .name = "t/c"});
    string_sink out;
    string_sink err;
    console con{out, err};
    const walk_rules rules;
    run_settings settings;
    apply_hook_presets(settings);
    EXPECT_EQ(update_listed_files(std::vector<std::string>{"t"}, settings, con, fs, &rules), 13);
    EXPECT_EQ(err.text(),
              "Cannot update file t/a.vyk: error 13\nCannot read directory t/c: error 13\n"
              "Cannot update file t/d.vyk: error 13\n");
    // The writable file shares its batch with a failing one and must be updated all the same.
    EXPECT_EQ(fs.node("t/b.vyk")->data, converted(changing, settings));
  }
}

// With -k a backup kept before an unreadable directory stays known as
// kept after it: the same file named again must not take it for stale.
TEST(TreeLoops, ABackupKeptBeforeAnUnreadableDirectoryIsNeverTakenForStale) {
  fake_file_system fs;
  // A batch larger than the tree, so that t/a.vyk is still waiting when the listing of t/c fails
  // and is finished at that point, in the middle of the run.
  fs.flush_in_batches(8);
  fs.add_directory("t");
  fs.add_file("t/a.vyk", changing);
  fs.add_directory("t/c");
  fs.add_fault({.op = fs_op::list_directory, .error = 13, .name = "t/c"});
  string_sink out;
  string_sink err;
  console con{out, err};
  const walk_rules rules;
  run_settings settings;
  settings.break_at_fields = true;
  settings.keep_originals = true;
  apply_hook_presets(settings);
  // t/a.vyk comes twice, first from the walk and then by name. The second time its backup t/a.&&&
  // exists already, kept by this same run, so it must be refused with error 17 and not deleted to
  // make room.
  update_listed_files(std::vector<std::string>{"t", "t/a.vyk"}, settings, con, fs, &rules);
  EXPECT_EQ(err.text(),
            "Cannot read directory t/c: error 13\nError deleting old file t/a.&&&: error 17\n");
  ASSERT_NE(fs.node("t/a.&&&"), nullptr);
  // The backup still holds the text from before the first update. Had the second pass replaced it,
  // it would hold the converted text and the original would be lost.
  EXPECT_EQ(fs.node("t/a.&&&")->data, changing);
}

}  // namespace
}  // namespace kelvor::testing
