// --recover over the fake file system: which backup goes back over which
// file, what stays, and what is told.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/string_sink.h"
#include "support/fake_file_system.h"
#include "update/recover_backups.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

// The contents of each backup in the table of cases. The files beside them hold other bytes, so
// finding these under a file's own name shows that its backup was put back.
const std::string old_bytes = "1old\n";

// Mode 0 is the sign of a half-written file here: recovery goes by the missing bits, not by the
// bytes.
void half_written(fake_file_system& fs, const std::string& name) { fs.add_file(name, "1ne", 0); }

// The owner is a bare file name even when the backup lies in a directory: d/a.&&& is marked with
// a.vyk, not with d/a.vyk.
void marked_backup(fake_file_system& fs, const std::string& name, const std::string& owner) {
  fs.add_file(name, old_bytes);
  fs.node(name)->update_mark = true;
  fs.node(name)->mark_owner = owner;
}

struct recover_case {
  const char* label;
  std::function<void(fake_file_system&)> setup;
  // Left empty where the names have no directory part; recovery then finds the backups by itself.
  std::vector<std::string> arguments;
  // 0 also when there was nothing to recover, 1 when a backup cannot be matched to one file,
  // otherwise the error number of the step that failed.
  int status;
  std::string err;
  // Every name left, with its bytes ("-" for a file without bits).
  std::map<std::string, std::string> left;
};

void PrintTo(const recover_case& c, std::ostream* os) { *os << c.label; }

class Recover : public ::testing::TestWithParam<recover_case> {};

// Each case starts from an empty file system that its setup fills. The whole error stream and the
// whole set of files left are compared, so an extra message or a stray file fails the case as
// surely as a missing one.
TEST_P(Recover, PutsBackWhatASignTells) {
  const recover_case& c = GetParam();
  fake_file_system fs;
  c.setup(fs);
  string_sink out;
  string_sink err;
  console con{out, err};
  EXPECT_EQ(recover_listed_files(c.arguments, false, con, fs), c.status);
  EXPECT_EQ(err.text(), c.err);
  EXPECT_EQ(out.text(), "");
  std::map<std::string, std::string> left;
  for (const auto& name : fs.names()) {
    const auto node = fs.node(name);
    // Directories are among the names too, but the expected map lists files only.
    if (node->type != fake_node::kind::file) continue;
    left[name] = node->mode == 0 ? "-" : node->data;
    // A file back under its own name with its bits must have lost the mark. A backup still
    // waiting, known by the & in its name, may keep it, and so may a half-written file.
    EXPECT_FALSE(node->update_mark && node->mode != 0 && name.find('&') == std::string::npos)
        << name << " kept the mark";
  }
  EXPECT_EQ(left, c.left);
}

const recover_case recover_cases[] = {
    {"killed after the create",
     [](fake_file_system& fs) {
       half_written(fs, "a.vyk");
       marked_backup(fs, "a.&&&", "a.vyk");
     },
     {},
     0,
     "Renamed file a.&&& back to a.vyk\n",
     {{"a.vyk", old_bytes}}},
    {"killed between the rename and the create",
     [](fake_file_system& fs) { marked_backup(fs, "a.&&&", "a.vyk"); },
     {},
     0,
     "Renamed file a.&&& back to a.vyk\n",
     {{"a.vyk", old_bytes}}},
    {"the mark tells siblings apart",
     [](fake_file_system& fs) {
       // Both half-written files share the backup name a.&&&, so only the mark can choose: a.vyk
       // gets the old bytes and a.txt stays without bits.
       half_written(fs, "a.txt");
       half_written(fs, "a.vyk");
       marked_backup(fs, "a.&&&", "a.vyk");
     },
     {},
     0,
     "Renamed file a.&&& back to a.vyk\n",
     {{"a.txt", "-"}, {"a.vyk", old_bytes}}},
    {"the mark names a complete file",
     [](fake_file_system& fs) {
       // The mark outweighs a complete file: a.vyk has its bits, yet its converted bytes give way
       // to the old ones.
       fs.add_file("a.vyk", "1converted\n");
       fs.add_file("a.txt", "other\n");
       marked_backup(fs, "a.&&&", "a.vyk");
     },
     {},
     0,
     "Renamed file a.&&& back to a.vyk\n",
     {{"a.txt", "other\n"}, {"a.vyk", old_bytes}}},
    {"no marks, one half-written file",
     [](fake_file_system& fs) {
       // Without marks the one half-written file is the sign. The sibling a.txt has its bits, so
       // it is no candidate.
       fs.keep_no_marks();
       half_written(fs, "a.vyk");
       fs.add_file("a.txt", "other\n");
       fs.add_file("a.&&&", old_bytes);
     },
     {},
     0,
     "Renamed file a.&&& back to a.vyk\n",
     {{"a.txt", "other\n"}, {"a.vyk", old_bytes}}},
    {"no marks, two half-written files",
     [](fake_file_system& fs) {
       // Two candidates and no mark: guessing could put the old bytes over the wrong file, so
       // nothing moves and the status is 1.
       fs.keep_no_marks();
       half_written(fs, "a.vyk");
       half_written(fs, "a.txt");
       fs.add_file("a.&&&", old_bytes);
     },
     {},
     1,
     "Not renamed: a.&&& may belong to a.txt or to a.vyk, which are both half written, and "
     "nothing tells which\n",
     {{"a.&&&", old_bytes}, {"a.txt", "-"}, {"a.vyk", "-"}}},
    {"a kept backup stays",
     [](fake_file_system& fs) {
       // Neither a mark nor a half-written file, so no sign of a killed run. Even b.&&1, with no
       // file b beside it, is left alone.
       fs.add_file("a.vyk", "1new\n");
       fs.add_file("a.&&&", old_bytes);
       fs.add_file("b.&&1", old_bytes);
     },
     {},
     0,
     "Nothing to recover\n",
     {{"a.&&&", old_bytes}, {"a.vyk", "1new\n"}, {"b.&&1", old_bytes}}},
    {"a mark of an older run names no file",
     [](fake_file_system& fs) { marked_backup(fs, "a.&&&", "1"); },
     {},
     1,
     "Not renamed: a.&&& carries the update mark, but nothing tells which file it belongs to\n",
     {{"a.&&&", old_bytes}}},
    {"a mark that names a file of another backup is no sign",
     [](fake_file_system& fs) {
       // The backup name of b.vyk would be b.&&&, so a mark on a.&&& cannot mean it. The choice
       // falls back on the half-written a.vyk, and b.vyk keeps its bytes.
       fs.add_file("b.vyk", "1b\n");
       half_written(fs, "a.vyk");
       marked_backup(fs, "a.&&&", "b.vyk");
     },
     {},
     0,
     "Renamed file a.&&& back to a.vyk\n",
     {{"a.vyk", old_bytes}, {"b.vyk", "1b\n"}}},
    {"a backup that a live run holds",
     [](fake_file_system& fs) {
       half_written(fs, "a.vyk");
       marked_backup(fs, "a.&&&", "a.vyk");
       // The claim stops recovery before the rename, so both files stay as they were.
       fs.node("a.&&&")->claimed = true;
     },
     {},
     16,
     "Cannot update file a.&&&: error 16\n",
     {{"a.&&&", old_bytes}, {"a.vyk", "-"}}},
    {"a backup of another owner",
     [](fake_file_system& fs) {
       fs.add_file("a.vyk", "1theirs\n");
       marked_backup(fs, "a.&&&", "a.vyk");
       fs.node("a.&&&")->owner = 666;  // planted by someone else
     },
     {},
     13,
     "Cannot rename file a.&&& to a.vyk: error 13\n",
     {{"a.&&&", old_bytes}, {"a.vyk", "1theirs\n"}}},
    {"the rename back fails",
     [](fake_file_system& fs) {
       half_written(fs, "a.vyk");
       marked_backup(fs, "a.&&&", "a.vyk");
       // The fault is keyed by the name renamed from. The old bytes must still be whole under it
       // afterwards, so that recovery can be tried again.
       fs.add_fault({.op = fs_op::replace_file, .error = 5, .name = "a.&&&"});
     },
     {},
     5,
     "Cannot rename file a.&&& to a.vyk: error 5\n",
     {{"a.&&&", old_bytes}, {"a.vyk", "-"}}},
    {"a named file among siblings",
     [](fake_file_system& fs) {
       // Both arguments lead to the same backup. Although d/a.txt comes first, it is complete and
       // does not take it, and the rename is told once.
       fs.keep_no_marks();
       half_written(fs, "d/a.vyk");
       fs.add_file("d/a.&&&", old_bytes);
       fs.add_file("d/a.txt", "other\n");
     },
     {"d/a.txt", "d/a.vyk"},
     0,
     "Renamed file d/a.&&& back to d/a.vyk\n",
     {{"d/a.txt", "other\n"}, {"d/a.vyk", old_bytes}}},
    {"a named file that the mark says is not the backup's",
     [](fake_file_system& fs) {
       // Naming a half-written file does not override the mark, which gives the backup to a.vyk.
       // That is no error: the status stays 0.
       half_written(fs, "a.txt");
       marked_backup(fs, "a.&&&", "a.vyk");
     },
     {"a.txt"},
     0,
     "Nothing to recover\n",
     {{"a.&&&", old_bytes}, {"a.txt", "-"}}},
    {"a named file with neither itself nor a backup",
     [](fake_file_system&) {},
     {"gone.vyk"},
     2,
     "Cannot find file gone.vyk: error 2\n",
     {}},
    {"a directory's own backups only, without --recursive",
     [](fake_file_system& fs) {
       // The marked backup in d/e stays where it is. As something was put back in d, no note about
       // the directories below follows.
       fs.add_directory("d");
       fs.add_directory("d/e");
       marked_backup(fs, "d/a.&&&", "a.vyk");
       marked_backup(fs, "d/e/b.&&&", "b.vyk");
     },
     {"d"},
     0,
     "Renamed file d/a.&&& back to d/a.vyk\n",
     {{"d/a.vyk", old_bytes}, {"d/e/b.&&&", old_bytes}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Recover, ::testing::ValuesIn(recover_cases), by_label());

// Nothing put back: said, and without --recursive the directories below a
// named one are named as not looked at.
TEST(RecoverNothing, SaysSoAndWhatWasNotLookedAt) {
  struct nothing_case {
    std::vector<std::string> arguments;
    bool recursive;
    std::string err;
  };
  // The note needs a named directory and no --recursive; with no arguments, or with a file named,
  // the short message stands.
  const nothing_case cases[] = {
      {{}, false, "Nothing to recover\n"},
      {{"d"}, true, "Nothing to recover\n"},
      {{"d/a.vyk"}, false, "Nothing to recover\n"},
      {{"d"}, false,
       "Nothing to recover; the directories below those named were not looked at "
       "(--recursive)\n"},
  };
  for (const nothing_case& c : cases) {
    fake_file_system fs;
    fs.add_directory("d");
    fs.add_directory("d/e");
    fs.add_file("d/a.vyk", old_bytes);
    fs.add_file("d/e/b.vyk", old_bytes);
    string_sink out;
    string_sink err;
    console con{out, err};
    EXPECT_EQ(recover_listed_files(c.arguments, c.recursive, con, fs), 0);
    EXPECT_EQ(err.text(), c.err) << c.arguments.size() << c.recursive;
    string_sink quiet_err;
    console quiet_con{out, quiet_err};
    // The last argument silences the message but leaves the status at 0. The first call changed
    // nothing, so the same file system serves again.
    EXPECT_EQ(recover_listed_files(c.arguments, c.recursive, quiet_con, fs, true), 0);
    EXPECT_EQ(quiet_err.text(), "");
  }
}

// An unreadable directory does not stop the walk or undo what was put back: d/e/b.vyk is
// recovered, while the failure in d/f still decides the status, 13.
TEST(RecoverTree, GoesDownWithRecursiveAndTellsAnUnreadableDirectory) {
  fake_file_system fs;
  fs.add_directory("d");
  fs.add_directory("d/e");
  fs.add_directory("d/f");
  marked_backup(fs, "d/e/b.&&&", "b.vyk");
  marked_backup(fs, "d/f/c.&&&", "c.vyk");
  fs.add_fault({.op = fs_op::list_directory, .error = 13, .name = "d/f"});
  string_sink out;
  string_sink err;
  console con{out, err};
  EXPECT_EQ(recover_listed_files(std::vector<std::string>{"d"}, true, con, fs), 13);
  EXPECT_EQ(err.text(),
            "Renamed file d/e/b.&&& back to d/e/b.vyk\nCannot read directory d/f: error 13\n");
}

}  // namespace
}  // namespace kelvor::testing
