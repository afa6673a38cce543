// Every failure of the in-place update, one injected fault (or two) at a
// time: the messages, the exit status and what is left on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_file_system.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

const std::string file = "orders.vyk";
const std::string backup = "orders.&&&";
// Long enough for several reads and writes through the fake's small buffers.
const std::string original =
    "* Vyk:2.0\n1abc\n2def{.ghi\n* a plain line with %I% in it\n"
    "1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
const std::string stale = "stale backup";

const std::string rolled_back_message = "Renamed file orders.&&& back to orders.vyk\n";

enum class disk {
  untouched,           // the file as it was; a stale backup still there
  updated,             // converted under the name, no backup
  updated_with_backup,  // converted, the old contents still under the backup name
  rolled_back,         // the old contents under the name, no backup
  stranded,            // the old contents under the backup name, the name free
  stranded_with_output,  // the same, and the partial output under the name
};

struct fault_case {
  const char* label;
  std::vector<fault> faults;
  std::string err;  // the whole error stream
  int status;
  disk state;
  bool converts = false;  // "updating file" was written
  zul_command hook = zul_command::none;
  bool preserve = false;
  bool stale_backup = false;
  // orders.txt, which shares the backup name, is there too, on a file system
  // without update marks: a stale backup makes the update look at it.
  bool sibling = false;
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.label; }

run_settings settings_of(const fault_case& c) {
  run_settings settings;
  settings.break_at_length = true;
  settings.hook_command = c.hook;
  settings.preserve_stamps = c.preserve;
  return settings;
}

void expect_disk(const fake_file_system& fs, const fault_case& c) {
  const std::string result = converted(original, settings_of(c));
  const auto name_node = fs.node(file);
  const auto backup_node = fs.node(backup);
  switch (c.state) {
    case disk::untouched:
      ASSERT_TRUE(name_node);
      EXPECT_EQ(name_node->data, original);
      if (c.stale_backup) {
        ASSERT_TRUE(backup_node);
        EXPECT_EQ(backup_node->data, stale);
      } else {
        EXPECT_FALSE(backup_node);
      }
      break;
    case disk::updated:
      ASSERT_TRUE(name_node);
      EXPECT_EQ(name_node->data, result);
      EXPECT_FALSE(backup_node);
      break;
    case disk::updated_with_backup:
      ASSERT_TRUE(name_node && backup_node);
      EXPECT_EQ(name_node->data, result);
      EXPECT_EQ(backup_node->data, original);
      break;
    case disk::rolled_back:
      ASSERT_TRUE(name_node);
      EXPECT_EQ(name_node->data, original);
      EXPECT_EQ(name_node->mode, 0640u);
      EXPECT_FALSE(backup_node);
      break;
    case disk::stranded:
      EXPECT_FALSE(name_node);
      ASSERT_TRUE(backup_node);
      EXPECT_EQ(backup_node->data, original);
      break;
    case disk::stranded_with_output:
      ASSERT_TRUE(name_node && backup_node);
      EXPECT_NE(name_node->data, original);
      EXPECT_EQ(backup_node->data, original);
      break;
  }
}

class UpdateFault : public ::testing::TestWithParam<fault_case> {};

TEST_P(UpdateFault, LeavesTheFileWholeAndSaysWhy) {
  const fault_case& c = GetParam();
  fake_file_system fs;
  fs.add_file(file, original, 0640);
  if (c.stale_backup) fs.add_file(backup, stale);
  if (c.sibling) {
    fs.add_file("orders.txt", "sibling");
    fs.keep_no_marks();
  }
  for (const auto& f : c.faults) fs.add_fault(f);

  const loop_outcome outcome = run_loop(fs, {file}, settings_of(c));

  EXPECT_TRUE(fs.all_faults_fired()) << "the fault never came into play";
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(outcome.status, c.status);
  const std::string progress =
      "updating file orders.vyk (" + std::to_string(original.size()) + " bytes)\n";
  EXPECT_EQ(outcome.out, c.converts ? progress : "");
  expect_disk(fs, c);
  // A file whose update says it failed counts as failed, and only then.
  const bool failed = c.status != 0;
  EXPECT_EQ(outcome.tally.failed, failed ? 1U : 0U);
  EXPECT_EQ(outcome.tally.changed + outcome.tally.unchanged, failed ? 0U : 1U);
}

const fault_case fault_cases[] = {
    // Before the rename: nothing changes, the status is the error number.
    {"status query", {{fs_op::status, 1, 5, file}},
     "Cannot find file orders.vyk: error 5\n", 5, disk::untouched},
    {"link resolution", {{fs_op::resolve_link, 1, 40, file}},
     "Cannot find file orders.vyk: error 40\n", 40, disk::untouched},
    {"access test of the file", {{fs_op::access_test, 1, 13, file}},
     "Cannot update file orders.vyk: error 13\n", 13, disk::untouched},
    {"access test of a stale backup", {{fs_op::access_test, 1, 13, backup}},
     "Error deleting old file orders.&&&: error 13\n", 13, disk::untouched, false,
     zul_command::none, false, true},
    {"deletion of a stale backup", {{fs_op::remove_file, 1, 16, backup}},
     "Error deleting old file orders.&&&: error 16\n", 16, disk::untouched, false,
     zul_command::none, false, true},
    {"stale backup gone before its deletion", {{fs_op::remove_file, 1, 2, backup}},
     "Cannot update file orders.vyk: error 16\n", 16, disk::untouched, false, zul_command::none,
     false, true},
    {"rename to the backup", {{fs_op::rename_file, 1, 18, file}},
     "Cannot rename file orders.vyk to orders.&&&: error 18\n", 18, disk::untouched},
    {"backup name taken by another run before the rename", {{fs_op::rename_file, 1, 17, file}},
     "Cannot update file orders.vyk: error 16\n", 16, disk::untouched},
    {"marking the file as under update", {{fs_op::set_update_mark, 1, 95, file}}, "", 0,
     disk::updated, true},
    {"open of the file for its update", {{fs_op::open_for_update, 1, 40, file}},
     "Cannot update file orders.vyk: error 40\n", 40, disk::untouched},
    {"claim of the file", {{fs_op::claim, 1, 16, file}},
     "Cannot update file orders.vyk: error 16\n", 16, disk::untouched},
    {"status of the held file", {{fs_op::held_status, 1, 5, file}},
     "Cannot find file orders.vyk: error 5\n", 5, disk::untouched},
    {"open of a stale backup", {{fs_op::open_for_update, 1, 13, backup}},
     "Error deleting old file orders.&&&: error 13\n", 13, disk::untouched, false,
     zul_command::none, false, true},
    {"claim of a stale backup another run holds", {{fs_op::claim, 1, 16, backup}},
     "Cannot update file orders.vyk: error 16\n", 16, disk::untouched, false, zul_command::none,
     false, true},
    {"status of a stale backup", {{fs_op::held_status, 1, 5, backup}},
     "Error deleting old file orders.&&&: error 5\n", 5, disk::untouched, false,
     zul_command::none, false, true},
    {"flush of the file before a stale backup goes", {{fs_op::sync_contents, 1, 5, file}},
     "Error deleting old file orders.&&&: error 5\n", 5, disk::untouched, false,
     zul_command::none, false, true},
    {"open of a stale backup without a descriptor to spare",
     {{fs_op::open_for_update, 1, 24, backup}}, "Cannot update file orders.vyk: error 24\n", 24,
     disk::untouched, false, zul_command::none, false, true},
    {"flush of the mark before the rename", {{fs_op::sync_contents, 1, 5, file}},
     "Cannot update file orders.vyk: error 5\n", 5, disk::untouched},
    {"listing the directory for siblings", {{fs_op::directory_names, 1, 5, file}},
     "Error deleting old file orders.&&&: error 5\n", 5, disk::untouched, false,
     zul_command::none, false, true, true},
    {"status of a sibling", {{fs_op::neighbour_status, 1, 5, "orders.txt"}},
     "Error deleting old file orders.&&&: error 5\n", 5, disk::untouched, false,
     zul_command::none, false, true, true},

    // After the rename: every failure rolls back and the status is 1.
    {"open of the backup", {{fs_op::open_stream, 1, 24, backup}},
     "Error opening file orders.&&&: error 24\n" + rolled_back_message, 1, disk::rolled_back},
    {"creation of the output", {{fs_op::create_successor, 1, 17, file}},
     "Error opening file orders.vyk: error 17\n" + rolled_back_message, 1, disk::rolled_back},
    {"first read", {{fs_op::read, 1, 5, backup}},
     "Error reading file orders.&&&\n" + rolled_back_message, 1, disk::rolled_back, true},
    {"read in the middle", {{fs_op::read, 3, 5, backup}},
     "Error reading file orders.&&&\n" + rolled_back_message, 1, disk::rolled_back, true},
    {"first write", {{fs_op::write, 1, 28, file}},
     "Error writing file orders.vyk\n" + rolled_back_message, 1, disk::rolled_back, true},
    {"write in the middle", {{fs_op::write, 3, 28, file}},
     "Error writing file orders.vyk\n" + rolled_back_message, 1, disk::rolled_back, true},
    {"sync of the output", {{fs_op::sync, 1, 5, file}},
     "Error writing file orders.vyk\n" + rolled_back_message, 1, disk::rolled_back, true},
    // The first two closes of the file's name end the comparison's reads.
    {"close of the output", {{fs_op::close, 3, 28, file}},
     "Error closing file orders.vyk: error 28\n" + rolled_back_message, 1, disk::rolled_back,
     true},
    {"close of the input", {{fs_op::close, 1, 5, backup}},
     "Error closing file orders.&&&: error 5\n" + rolled_back_message, 1, disk::rolled_back,
     true},
    {"sync of the directory", {{fs_op::sync_directory, 1, 5, file}},
     "Error closing file orders.vyk: error 5\n" + rolled_back_message, 1, disk::rolled_back,
     true},

    // The comparison before the rename fails quietly: the update goes on,
    // and meets the fault again if it is still there.
    {"comparison's open", {{fs_op::open_stream, 2, 5, file}}, "", 0, disk::updated, true},
    {"comparison's read", {{fs_op::read, 1, 5, file}}, "", 0, disk::updated, true},
    {"comparison's count", {{fs_op::read, 1, 5, file}}, "", 0, disk::updated, true,
     zul_command::create},

    // The pre-scan of CREATE and REPLACE, once the comparison before the
    // rename has failed (else that comparison's count is used).
    {"pre-scan open", {{fs_op::open_stream, 1, 5, file}, {fs_op::open_stream, 1, 24, backup}},
     "Error opening file orders.&&&: error 24\n" + rolled_back_message, 1, disk::rolled_back,
     false, zul_command::create},
    {"pre-scan read", {{fs_op::open_stream, 1, 5, file}, {fs_op::read, 2, 5, backup}},
     "Error reading file orders.&&&\n" + rolled_back_message, 1, disk::rolled_back, false,
     zul_command::replace},
    {"pre-scan close", {{fs_op::open_stream, 1, 5, file}, {fs_op::close, 1, 5, backup}},
     "Error closing file orders.&&&: error 5\n" + rolled_back_message, 1, disk::rolled_back,
     false, zul_command::create},

    // The rename back fails: the old contents wait under the backup name.
    {"rename back after a failed open",
     {{fs_op::create_successor, 1, 17, file}, {fs_op::replace_file, 1, 5, backup}},
     "Error opening file orders.vyk: error 17\n"
     "Cannot rename file orders.&&& to orders.vyk: error 5\n",
     1, disk::stranded},
    {"rename back after a failed write",
     {{fs_op::write, 1, 28, file}, {fs_op::replace_file, 1, 5, backup}},
     "Error writing file orders.vyk\nCannot rename file orders.&&& to orders.vyk: error 5\n", 1,
     disk::stranded, true},
    {"rename back and deletion of the output",
     {{fs_op::write, 2, 28, file}, {fs_op::replace_file, 1, 5, backup},
      {fs_op::remove_file, 1, 5, file}},
     "Error writing file orders.vyk\nCannot rename file orders.&&& to orders.vyk: error 5\n", 1,
     disk::stranded_with_output, true},

    // The backup name no longer leads to the old file (someone else's is
    // there): nothing is renamed, the output stays, and the status is busy.
    {"rename back refused",
     {{fs_op::write, 1, 28, file}, {fs_op::replace_file, 1, 16, backup}},
     "Error writing file orders.vyk\nCannot rename file orders.&&& to orders.vyk: error 16\n"
     "The old contents of orders.vyk are in orders.&&&\n",
     16, disk::stranded_with_output, true},

    // After a successful conversion.
    {"restoring the times", {{fs_op::set_times, 1, 1, file}}, "", 0, disk::updated, true,
     zul_command::none, true},
    {"restoring the mode", {{fs_op::set_mode, 1, 1, file}}, "", 0, disk::updated, true,
     zul_command::none, true},
    {"deletion of the backup", {{fs_op::remove_file, 1, 13, backup}},
     "Error deleting file orders.&&&: error 13\n", 13, disk::updated_with_backup, true},
};

INSTANTIATE_TEST_SUITE_P(EveryStep, UpdateFault, ::testing::ValuesIn(fault_cases), by_label());

// The exit status over several files: an error number survives only when no
// file was renamed after it.
struct status_case {
  const char* label;
  std::vector<std::string> files;
  std::vector<fault> faults;
  int status;
};

void PrintTo(const status_case& c, std::ostream* os) { *os << c.label; }

class ExitStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(ExitStatus, CarriesTheLastUnfollowedErrorNumber) {
  const status_case& c = GetParam();
  fake_file_system fs;
  fs.add_file("a.vyk", original);
  fs.add_file("b.vyk", original);
  fs.add_directory("dir");
  for (const auto& f : c.faults) fs.add_fault(f);
  EXPECT_EQ(run_loop(fs, c.files).status, c.status);
  EXPECT_TRUE(fs.all_faults_fired());
}

const status_case status_cases[] = {
    {"every file updated", {"a.vyk", "b.vyk"}, {}, 0},
    {"missing file, then one updated", {"missing", "a.vyk"}, {}, 1},
    {"file updated, then a missing one", {"a.vyk", "missing"}, {}, 2},
    {"a directory leaves the status", {"missing", "dir"}, {}, 2},
    {"a directory alone", {"dir"}, {}, 0},
    {"failed update, then one updated", {"a.vyk", "b.vyk"}, {{fs_op::write, 1, 28, "a.vyk"}}, 1},
    {"backup not deleted on the last file", {"a.vyk", "b.vyk"},
     {{fs_op::remove_file, 1, 13, "b.&&&"}}, 13},
    {"backup not deleted, then one updated", {"a.vyk", "b.vyk"},
     {{fs_op::remove_file, 1, 13, "a.&&&"}}, 1},
    {"read-only file, then a missing one", {"a.vyk", "missing"},
     {{fs_op::access_test, 1, 13, "a.vyk"}}, 2},
};

INSTANTIATE_TEST_SUITE_P(Runs, ExitStatus, ::testing::ValuesIn(status_cases), by_label());

}  // namespace
}  // namespace kelvor::testing
