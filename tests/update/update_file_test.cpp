// The update over the fake file system, without faults or with a signal:
// the order of its steps, what it asks of the file system, and the loop's
// choice of arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "support/interrupt_double.h"
#include "run/thread_budget.h"
#include "support/fake_file_system.h"
#include "update/compare_before_rename.h"
#include "update/update_file.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

const std::string original = "* Vyk:2.0\n1abc\n2def\n* plain\n1ghi{.jkl\n";

// Position of the first log entry equal to `entry` from `from` on, or npos.
std::size_t position(const fake_file_system& fs, const std::string& entry, std::size_t from = 0) {
  const auto& log = fs.log();
  const auto found = std::find(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), entry);
  return found == log.end() ? std::string::npos : static_cast<std::size_t>(found - log.begin());
}

// Bigger than what is compared before the rename, and already in the layout:
// compared as its new file is written, and put back.
std::string settled_beyond_first_comparison() {
  std::string data = "* Vyk:2.0\n";
  while (data.size() <= compared_first_size) data += "1abcdef{.ghi\n* plain\n";
  return converted(data);
}

std::size_t count(const fake_file_system& fs, const std::string& entry) {
  return static_cast<std::size_t>(std::count(fs.log().begin(), fs.log().end(), entry));
}

TEST(UpdateFile, ConvertsThroughTheBackupAndDeletesIt) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original, 0640);
  const auto outcome = run_loop(fs, {"orders.vyk"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "updating file orders.vyk (38 bytes)\n");
  EXPECT_EQ(fs.names(), std::vector<std::string>{"orders.vyk"});
  EXPECT_EQ(fs.node("orders.vyk")->data, converted(original));
}

TEST(UpdateFile, CreatesTheOutputOnlyAfterTheRenameAndAsTheOldFilesSuccessor) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original, 0600);
  fs.node("orders.vyk")->owner = 321;
  fs.node("orders.vyk")->group = 654;
  run_loop(fs, {"orders.vyk"});
  EXPECT_LT(position(fs, "rename_file orders.vyk"), position(fs, "create_successor orders.vyk"));
  ASSERT_TRUE(fs.last_successor_request());
  EXPECT_EQ(fs.last_successor_request()->mode, 0600u);
  EXPECT_EQ(fs.last_successor_request()->owner, 321u);
  EXPECT_EQ(fs.last_successor_request()->group, 654u);
  EXPECT_EQ(fs.node("orders.vyk")->mode, 0600u);
}

TEST(UpdateFile, PutsTheOutputOnStableStorageBeforeTheBackupGoes) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original);
  run_loop(fs, {"orders.vyk"});
  const auto synced = position(fs, "sync orders.vyk");
  // The output's close: the comparison's reads before the rename close too.
  const auto closed = position(fs, "close orders.vyk", position(fs, "create_successor orders.vyk"));
  const auto directory_synced = position(fs, "sync_directory orders.vyk");
  const auto deleted = position(fs, "remove_file orders.&&&");
  ASSERT_NE(deleted, std::string::npos);
  EXPECT_LT(synced, closed);
  EXPECT_LT(closed, directory_synced);
  EXPECT_LT(directory_synced, deleted);
}

// A run with -k flushes nothing, and the next run deletes its backup as
// stale: the file it leaves must be on stable storage before its old
// contents go, since it is about to be their only copy.
TEST(UpdateFile, FlushesTheFileBeforeAStaleBackupGoes) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original);
  fs.add_file("orders.&&&", "kept by an earlier run");
  const auto outcome = run_loop(fs, {"orders.vyk"});
  EXPECT_EQ(outcome.status, 0);
  const auto flushed = position(fs, "sync_contents orders.vyk");
  ASSERT_NE(flushed, std::string::npos);
  EXPECT_LT(flushed, position(fs, "remove_file orders.&&&"));
  EXPECT_LT(flushed, position(fs, "rename_file orders.vyk"));
}

// A kept backup loses its mark, and so its protection from a later run,
// only once the new file is whole, with its bits, on stable storage.
TEST(UpdateFile, KeepingTheBackupFlushesTheNewFileBeforeItsMarkGoes) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original);
  run_settings settings;
  settings.keep_originals = true;
  const auto outcome = run_loop(fs, {"orders.vyk"}, settings);
  EXPECT_EQ(outcome.status, 0);
  const std::size_t first_sync = position(fs, "sync orders.vyk");
  const std::size_t bits = position(fs, "set_mode orders.vyk");
  const std::size_t second_sync = position(fs, "sync orders.vyk", first_sync + 1);
  const std::size_t directory = position(fs, "sync_directory orders.vyk");
  const std::size_t unmarked = position(fs, "set_update_mark orders.&&&");
  EXPECT_LT(first_sync, bits);
  EXPECT_LT(bits, second_sync);
  EXPECT_LT(second_sync, directory);
  EXPECT_LT(directory, unmarked);
  EXPECT_NE(unmarked, std::string::npos);
  EXPECT_EQ(fs.node("orders.&&&")->data, original);
  EXPECT_EQ(fs.node("orders.vyk")->data, converted(original, settings));
}

// The mark goes to stable storage with the old file before the rename.
TEST(UpdateFile, TheMarkIsFlushedBeforeTheRename) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original);
  EXPECT_EQ(run_loop(fs, {"orders.vyk"}).status, 0);
  const std::size_t marked = position(fs, "set_update_mark orders.vyk");
  const std::size_t flushed = position(fs, "sync_contents orders.vyk");
  EXPECT_LT(marked, flushed);
  EXPECT_LT(flushed, position(fs, "rename_file orders.vyk"));
}

TEST(UpdateFile, PreserveStampsRestoresTimesThenMode) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original, 04750);
  fs.node("orders.vyk")->access_time = {1234567890, 123456789};
  fs.node("orders.vyk")->modification_time = {1234567000, 987654321};
  run_settings settings;
  settings.preserve_stamps = true;
  run_loop(fs, {"orders.vyk"}, settings);
  const auto node = fs.node("orders.vyk");
  EXPECT_EQ(node->access_time, (file_time{1234567890, 123456789}));
  EXPECT_EQ(node->modification_time, (file_time{1234567000, 987654321}));
  EXPECT_EQ(node->mode, 04750u);
  EXPECT_LT(position(fs, "set_times orders.vyk"), position(fs, "set_mode orders.vyk"));
}

TEST(UpdateFile, WithoutPreserveStampsTheModeLosesItsSetIdBits) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original, 04750);
  run_loop(fs, {"orders.vyk"});
  EXPECT_EQ(fs.node("orders.vyk")->mode, 0750u);
}

TEST(UpdateFile, ALinkStaysALinkAndItsTargetIsUpdatedWithTheBackupBesideIt) {
  fake_file_system fs;
  fs.add_file("data/orders.vyk", original);
  fs.add_link("current.vyk", "data/orders.vyk");
  run_settings settings;
  settings.keep_originals = true;
  const auto outcome = run_loop(fs, {"current.vyk"}, settings);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "updating file data/orders.vyk (38 bytes)\n");
  const auto link = fs.node("current.vyk");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->type, fake_node::kind::link);
  EXPECT_EQ(link->link_target, "data/orders.vyk");
  EXPECT_EQ(fs.node("data/orders.vyk")->data, converted(original));
  EXPECT_EQ(fs.node("data/orders.&&&")->data, original);
  EXPECT_FALSE(fs.exists("current.&&&"));
}

TEST(UpdateFile, ALinkThatLeadsNowhereCannotBeFound) {
  fake_file_system fs;
  fs.add_link("current.vyk", "gone.vyk");
  const auto outcome = run_loop(fs, {"current.vyk"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "Cannot find file current.vyk: error 2\n");
  EXPECT_EQ(fs.node("current.vyk")->type, fake_node::kind::link);
}

TEST(UpdateFile, SizeIsShownInFullBeyondFourGigabytes) {
  fake_file_system fs;
  fs.add_file("big.vyk", original);
  fs.node("big.vyk")->reported_size = 5'000'000'000ULL;
  EXPECT_EQ(run_loop(fs, {"big.vyk"}).out, "updating file big.vyk (5000000000 bytes)\n");
}

TEST(UpdateFile, QuietWritesNoProgressLineButStillItsMessages) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original);
  run_settings settings;
  settings.verbosity = verbosity_level::quiet;
  const auto outcome = run_loop(fs, {"orders.vyk", "missing"}, settings);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Cannot find file missing: error 2\n");
}

TEST(UpdateFile, NamesOfAnyLengthKeepEveryCharacter) {
  const std::string directory = std::string(300, 'd') + "/";
  const std::string base = std::string(400, 'b');
  fake_file_system fs;
  fs.add_file(directory + base + ".vyk", original);
  run_settings settings;
  settings.keep_originals = true;
  EXPECT_EQ(run_loop(fs, {directory + base + ".vyk"}, settings).status, 0);
  EXPECT_TRUE(fs.exists(directory + base + ".&&&"));
}

// The rename to the backup never replaces, on any platform: a stale backup
// goes first.
TEST(UpdateFile, RenameToTheBackupWorksBecauseTheStaleBackupGoesFirst) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original);
  fs.add_file("orders.&&&", "stale");
  const auto outcome = run_loop(fs, {"orders.vyk"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(fs.names(), std::vector<std::string>{"orders.vyk"});
}

TEST(UpdateFile, ReadOnlyStaleBackupIsNeverDeleted) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original);
  fs.add_file("orders.&&&", "kept on purpose", 0444);
  const auto outcome = run_loop(fs, {"orders.vyk"});
  EXPECT_EQ(outcome.status, 13);
  EXPECT_EQ(outcome.err, "Error deleting old file orders.&&&: error 13\n");
  EXPECT_EQ(fs.node("orders.&&&")->data, "kept on purpose");
  EXPECT_EQ(fs.node("orders.vyk")->data, original);
}

// Another run's claim: on the file itself, or on the backup it renamed its
// own file to (a sibling that shares the backup name, or the same file).
TEST(UpdateFile, AFileOrBackupAnotherRunHoldsIsLeftAlone) {
  for (const char* held : {"orders.vyk", "orders.&&&"}) {
    fake_file_system fs;
    fs.add_file("orders.vyk", original);
    fs.add_file("orders.&&&", "another run's backup");
    fs.node(held)->claimed = true;
    const auto outcome = run_loop(fs, {"orders.vyk"});
    EXPECT_EQ(outcome.status, 16) << held;
    EXPECT_EQ(outcome.err, "Cannot update file orders.vyk: error 16\n") << held;
    EXPECT_EQ(fs.node("orders.vyk")->data, original) << held;
    EXPECT_EQ(fs.node("orders.&&&")->data, "another run's backup") << held;
  }
}

// A new file that another run has just created has no bits yet, as a
// killed run's would; the claim on its backup tells them apart. The fake
// opens what the superuser may, so the refusal of a killed run's file is
// the tool's own, and says where the old contents are.
TEST(UpdateFile, AFileWithoutBitsIsBusyWhileAnotherRunHoldsItsBackup) {
  for (const bool backup_held : {true, false}) {
    fake_file_system fs;
    fs.add_file("orders.vyk", "", 0);
    fs.add_file("orders.&&&", original);
    fs.node("orders.&&&")->claimed = backup_held;
    const auto outcome = run_loop(fs, {"orders.vyk"});
    EXPECT_EQ(outcome.status, backup_held ? 16 : 13);
    EXPECT_EQ(outcome.err,
              backup_held ? "Cannot update file orders.vyk: error 16\n"
                          : "Cannot update file orders.vyk: an update of it has not finished; "
                            "the whole old contents are in orders.&&&\n");
    EXPECT_EQ(fs.node("orders.&&&")->data, original);
  }
}

TEST(UpdateFile, TheClaimIsReleasedWhenTheUpdateEnds) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original);
  run_settings settings;
  settings.keep_originals = true;
  EXPECT_EQ(run_loop(fs, {"orders.vyk"}, settings).status, 0);
  EXPECT_FALSE(fs.node("orders.vyk")->claimed);
  EXPECT_FALSE(fs.node("orders.&&&")->claimed);
}

// -k keeps the original that the user asked for: no later file of the same
// run deletes it as stale, whether it is the same file or a sibling.
TEST(UpdateFile, ABackupKeptEarlierInTheRunIsNeverDeleted) {
  for (const char* second : {"a.txt", "a.vyk"}) {
    fake_file_system fs;
    fs.add_file("a.vyk", original);
    fs.add_file("a.txt", original);
    run_settings settings;
    settings.keep_originals = true;
    const auto outcome = run_loop(fs, {"a.vyk", second}, settings);
    EXPECT_EQ(outcome.status, 17) << second;
    EXPECT_EQ(outcome.err, "Error deleting old file a.&&&: error 17\n") << second;
    EXPECT_EQ(fs.node("a.&&&")->data, original) << second;
    EXPECT_EQ(fs.node("a.vyk")->data, converted(original, settings)) << second;
    EXPECT_EQ(fs.node("a.txt")->data, original) << second;
  }
}

// A killed update of a.vyk leaves a.vyk half written with no permission
// bits and its only whole copy in a.&&&, which a.txt shares.
TEST(UpdateFile, AStaleBackupBesideAHalfWrittenSiblingIsNeverDeleted) {
  fake_file_system fs;
  fs.keep_no_marks();
  fs.add_file("a.vyk", "half writ", 0);
  fs.add_file("a.&&&", "the whole old a.vyk");
  fs.add_file("a.txt", original);
  const auto outcome = run_loop(fs, {"a.txt"});
  EXPECT_EQ(outcome.status, 17);
  EXPECT_EQ(outcome.err, "Error deleting old file a.&&&: error 17\n");
  EXPECT_EQ(fs.node("a.&&&")->data, "the whole old a.vyk");
  EXPECT_EQ(fs.node("a.txt")->data, original);
}

// A file without bits and without a backup is another run's new file, just
// put back over or about to be: busy, unless its name still leads to it
// (read-only then). A name that cannot be looked at again is no proof.
TEST(UpdateFile, AFileWithoutBitsIsBusyUnlessItsNameStillLeadsToIt) {
  struct lookup_case {
    const char* label;
    std::vector<fault> faults;
    int status;
  };
  const lookup_case cases[] = {
      {"still there", {}, 13},
      {"the name cannot be looked at", {{fs_op::neighbour_status, 1, 5, "a.vyk"}}, 16},
  };
  for (const auto& c : cases) {
    fake_file_system fs;
    fs.add_file("a.vyk", "half writ", 0);
    for (const auto& f : c.faults) fs.add_fault(f);
    const auto outcome = run_loop(fs, {"a.vyk"});
    EXPECT_TRUE(fs.all_faults_fired()) << c.label;
    EXPECT_EQ(outcome.status, c.status) << c.label;
    EXPECT_EQ(outcome.err, cat("Cannot update file a.vyk: error ", std::to_string(c.status), "\n"))
        << c.label;
    EXPECT_EQ(fs.names(), std::vector<std::string>{"a.vyk"}) << c.label;
    EXPECT_EQ(fs.node("a.vyk")->data, "half writ") << c.label;
  }
}

// A run killed between its rename and the creation of the new file leaves
// no half-written file, only the mark on its backup.
TEST(UpdateFile, AStaleBackupStillMarkedAsUnderUpdateIsNeverDeleted) {
  fake_file_system fs;
  fs.add_file("a.&&&", "the whole old a.vyk");
  fs.node("a.&&&")->update_mark = true;
  fs.add_file("a.txt", original);
  const auto outcome = run_loop(fs, {"a.txt"});
  EXPECT_EQ(outcome.status, 17);
  EXPECT_EQ(outcome.err, "Error deleting old file a.&&&: error 17\n");
  EXPECT_EQ(fs.node("a.&&&")->data, "the whole old a.vyk");
}

TEST(UpdateFile, TheMarkIsTakenAwayWhateverTheOutcome) {
  struct outcome_case {
    const char* label;
    bool keep;
    std::vector<fault> faults;
    const char* holder;  // where the old contents are afterwards
  };
  const outcome_case cases[] = {
      {"updated", false, {}, nullptr},
      {"updated, backup kept", true, {}, "orders.&&&"},
      {"rolled back", false, {{fs_op::write, 1, 28, "orders.vyk"}}, "orders.vyk"},
      {"backup not deleted", false, {{fs_op::remove_file, 1, 13, "orders.&&&"}}, "orders.&&&"},
  };
  for (const auto& c : cases) {
    fake_file_system fs;
    fs.add_file("orders.vyk", original);
    for (const auto& f : c.faults) fs.add_fault(f);
    run_settings settings;
    settings.keep_originals = c.keep;
    run_loop(fs, {"orders.vyk"}, settings);
    EXPECT_LT(position(fs, "set_update_mark orders.vyk"), position(fs, "rename_file orders.vyk"))
        << c.label;
    if (c.holder) {
      ASSERT_TRUE(fs.node(c.holder)) << c.label;
      EXPECT_EQ(fs.node(c.holder)->data, original) << c.label;
      EXPECT_FALSE(fs.node(c.holder)->update_mark) << c.label;
    }
  }
}

// Where the file system keeps update marks, an unmarked backup tells enough.
TEST(UpdateFile, SiblingsAreLookedForOnlyWhereMarksAreNotKept) {
  fake_file_system fs;
  fs.add_file("a.vyk", "half writ", 0);
  fs.add_file("a.&&&", "stale, unmarked");
  fs.add_file("a.txt", original);
  EXPECT_EQ(run_loop(fs, {"a.txt"}).status, 0);
  EXPECT_EQ(count(fs, "directory_names a.txt"), 0u);
  EXPECT_EQ(fs.node("a.txt")->data, converted(original));
}

TEST(UpdateFile, SiblingsAreLookedForOnlyWhenAStaleBackupIsThere) {
  fake_file_system fs;
  fs.keep_no_marks();
  fs.add_file("a.vyk", original);
  fs.add_file("a.txt", original);
  fs.add_file("b.&&&", "stale, of another name");
  EXPECT_EQ(run_loop(fs, {"a.vyk"}).status, 0);
  EXPECT_EQ(count(fs, "directory_names a.vyk"), 0u);

  fs.add_file("a.&&&", "stale");
  fs.add_file("other/a", "same base name, another directory", 0);
  EXPECT_EQ(run_loop(fs, {"a.txt"}).status, 0);
  EXPECT_EQ(count(fs, "directory_names a.txt"), 1u);
  EXPECT_EQ(count(fs, "neighbour_status a.vyk"), 1u);
  EXPECT_EQ(count(fs, "neighbour_status other/a"), 0u);
  EXPECT_FALSE(fs.exists("a.&&&"));
}

// Memory that runs out after the rename, in a step that allocates.
TEST(UpdateFile, AnAllocationThatFailsAfterTheRenameRollsBack) {
  for (const fs_op op : {fs_op::create_successor, fs_op::open_stream}) {
    fake_file_system fs;
    fs.add_file("orders.vyk", original);
    fs.add_fault({op, 1, 0, op == fs_op::open_stream ? "orders.&&&" : "", 0, true});
    const auto outcome = run_loop(fs, {"orders.vyk"});
    EXPECT_TRUE(fs.all_faults_fired()) << op_name(op);
    EXPECT_EQ(outcome.status, 1) << op_name(op);
    EXPECT_EQ(outcome.err, "Renamed file orders.&&& back to orders.vyk\n") << op_name(op);
    EXPECT_EQ(fs.names(), std::vector<std::string>{"orders.vyk"}) << op_name(op);
    EXPECT_EQ(fs.node("orders.vyk")->data, original) << op_name(op);
  }
}

// A file already in the layout keeps its own node and nothing is flushed:
// a small one is compared before anything is renamed, a big one as its new
// file is written, and then put back.
TEST(UpdateFile, AFileTheConversionLeavesAsItWasIsLeftAlone) {
  for (const bool big : {false, true}) {
    const std::string settled = big ? settled_beyond_first_comparison() : converted(original);
    ASSERT_TRUE(converted(settled) == settled);
    fake_file_system fs;
    fs.add_file("orders.vyk", settled, 0640);
    const auto before = fs.node("orders.vyk");
    const auto outcome = run_loop(fs, {"orders.vyk"});
    EXPECT_EQ(outcome.status, 0) << big;
    EXPECT_EQ(outcome.err, "") << big;
    EXPECT_EQ(outcome.out, cat("updating file orders.vyk (", std::to_string(settled.size()),
                               " bytes)\n")) << big;
    EXPECT_EQ(fs.names(), std::vector<std::string>{"orders.vyk"}) << big;
    EXPECT_EQ(fs.node("orders.vyk"), before) << big;
    EXPECT_FALSE(before->update_mark) << big;
    EXPECT_EQ(count(fs, "sync orders.vyk"), 0u) << big;
    // Put back, its mark goes once the rename back is durable.
    EXPECT_EQ(count(fs, "sync_directory orders.vyk"), big ? 1u : 0u) << big;
    EXPECT_EQ(count(fs, "rename_file orders.vyk"), big ? 1u : 0u) << big;
    EXPECT_EQ(count(fs, "replace_file orders.&&&"), big ? 1u : 0u) << big;
  }
}

// The comparison uses the settings the update would: CREATE's pre-scan too.
TEST(UpdateFile, AFileInTheLayoutOfItsHookCommandIsLeftAlone) {
  for (const zul_command command : {zul_command::create, zul_command::fetch}) {
    run_settings settings;
    settings.hook_command = command;
    const std::string settled = converted(original, settings);
    ASSERT_EQ(converted(settled, settings), settled);
    fake_file_system fs;
    fs.add_file("orders.vyk", settled);
    EXPECT_EQ(run_loop(fs, {"orders.vyk"}, settings).status, 0);
    EXPECT_EQ(count(fs, "rename_file orders.vyk"), 0u) << static_cast<int>(command);
    EXPECT_EQ(fs.node("orders.vyk")->data, settled);
  }
}

// A file that differs only past what a comparison before the rename reads
// first is still converted: the comparison goes to the end.
TEST(UpdateFile, AFileThatDiffersOnlyAtItsEndIsConverted) {
  const std::string settled = converted(original);
  const std::string data = settled + "1abc\n2def\n";
  fake_file_system fs;
  fs.add_file("orders.vyk", data);
  EXPECT_EQ(run_loop(fs, {"orders.vyk"}).status, 0);
  EXPECT_EQ(fs.node("orders.vyk")->data, converted(data));
  EXPECT_EQ(count(fs, "rename_file orders.vyk"), 1u);
}

// When the old file cannot go back at once, the roll-back tries once more.
TEST(UpdateFile, AnUnchangedFileThatCannotGoBackIsRolledBack) {
  const std::string settled = settled_beyond_first_comparison();
  fake_file_system fs;
  fs.add_file("orders.vyk", settled);
  fs.add_fault({fs_op::replace_file, 1, 5, "orders.&&&"});
  const auto outcome = run_loop(fs, {"orders.vyk"});
  EXPECT_TRUE(fs.all_faults_fired());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Renamed file orders.&&& back to orders.vyk\n");
  EXPECT_EQ(fs.names(), std::vector<std::string>{"orders.vyk"});
  EXPECT_EQ(fs.node("orders.vyk")->data, settled);
}

TEST(UpdateFile, WithKeepAnUnchangedFileIsWrittenAnewBesideItsBackup) {
  const std::string settled = converted(original);
  fake_file_system fs;
  fs.add_file("orders.vyk", settled);
  const auto before = fs.node("orders.vyk");
  run_settings settings;
  settings.keep_originals = true;
  EXPECT_EQ(run_loop(fs, {"orders.vyk"}, settings).status, 0);
  EXPECT_EQ(fs.node("orders.&&&"), before);
  EXPECT_NE(fs.node("orders.vyk"), before);
  EXPECT_EQ(fs.node("orders.vyk")->data, settled);
}

// The comparison before the rename reads the file twice (and counts it
// first for CREATE and REPLACE); the conversion reads the backup once.
TEST(UpdateFile, OnlyCreateAndReplaceCountLinesFirst) {
  for (const auto& [command, opens] :
       {std::pair{zul_command::none, 2u}, std::pair{zul_command::create, 3u},
        std::pair{zul_command::replace, 3u}, std::pair{zul_command::reserve, 2u},
        std::pair{zul_command::fetch, 2u}}) {
    fake_file_system fs;
    fs.add_file("orders.vyk", original);
    run_settings settings;
    settings.hook_command = command;
    EXPECT_EQ(run_loop(fs, {"orders.vyk"}, settings).status, 0);
    EXPECT_EQ(count(fs, "open_stream orders.vyk"), opens) << static_cast<int>(command);
    EXPECT_EQ(count(fs, "open_stream orders.&&&"), 1u) << static_cast<int>(command);
    EXPECT_EQ(fs.node("orders.vyk")->data, converted(original, settings));
  }
}

TEST(UpdateFile, AFileNamedTwiceIsUpdatedTwice) {
  fake_file_system fs;
  fs.add_file("orders.vyk", original);
  run_settings settings;
  settings.break_at_length = true;
  const auto outcome = run_loop(fs, {"orders.vyk", "orders.vyk"}, settings);
  EXPECT_EQ(outcome.status, 0);
  const std::string once = converted(original, settings);
  EXPECT_EQ(outcome.out, "updating file orders.vyk (38 bytes)\nupdating file orders.vyk (" +
                             std::to_string(once.size()) + " bytes)\n");
  // The second time it is in the layout already, and left alone.
  EXPECT_EQ(count(fs, "rename_file orders.vyk"), 1u);
  EXPECT_EQ(fs.node("orders.vyk")->data, once);
}

// Which arguments are files.
struct argument_case {
  const char* label;
  std::vector<std::string> arguments;
  std::vector<std::string> looked_at;  // the names given to the status query
};

void PrintTo(const argument_case& c, std::ostream* os) { *os << c.label; }

class FileArguments : public ::testing::TestWithParam<argument_case> {};

TEST_P(FileArguments, AreThoseThatAreNeitherOptionsNorTheHookCommand) {
  fake_file_system fs;
  run_loop(fs, GetParam().arguments);
  std::vector<std::string> looked_at;
  for (const auto& entry : fs.log()) {
    if (entry.starts_with("status ")) looked_at.push_back(entry.substr(7));
  }
  EXPECT_EQ(looked_at, GetParam().looked_at);
}

const argument_case argument_cases[] = {
    {"options are no files", {"-l", "a", "-x", "b"}, {"a", "b"}},
    {"a lone dash is no file", {"-", "a"}, {"a"}},
    {"the command of a bare -r", {"-r", "fetch", "a"}, {"a"}},
    {"the command of a bare -R", {"-R", "create", "a"}, {"a"}},
    {"an empty command of a bare -r", {"-r", "", "a"}, {"a"}},
    {"-r followed by an option takes nothing", {"-r", "-l", "a"}, {"a"}},
    {"-r with its command attached", {"-rfetch", "a"}, {"a"}},
    {"-r as the last argument", {"a", "-r"}, {"a"}},
    {"-rx is no bare -r", {"-rx", "a"}, {"a"}},
    {"a length given apart is a file", {"-l", "40", "a"}, {"40", "a"}},
    {"an empty argument is a file", {"", "a"}, {"", "a"}},
    {"-r twice", {"-r", "fetch", "-r", "create", "a"}, {"a"}},
};

INSTANTIATE_TEST_SUITE_P(Loop, FileArguments, ::testing::ValuesIn(argument_cases), by_label());

TEST(UpdateFile, EmptyArgumentCannotBeFound) {
  fake_file_system fs;
  const auto outcome = run_loop(fs, {""});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "Cannot find file : error 2\n");
}

// A termination signal: the file under way is rolled back, no later file is
// looked at, and the run ends with 128 + the signal number.
struct signal_case {
  const char* label;
  fault when;
  zul_command hook;
  std::string err;
  int status;
  bool rolled_back;  // otherwise: untouched (signal before the rename) or updated
  bool updated;
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.label; }

class Interrupt : public ::testing::TestWithParam<signal_case> {
 protected:
  void TearDown() override { clear_interrupt_for_test(); }
};

TEST_P(Interrupt, RollsBackTheFileUnderWayAndEndsTheRun) {
  const signal_case& c = GetParam();
  fake_file_system fs;
  fs.add_file("a.vyk", original);
  fs.add_file("b.vyk", original);
  fs.add_fault(c.when);
  run_settings settings;
  settings.hook_command = c.hook;
  const auto outcome = run_loop(fs, {"a.vyk", "b.vyk"}, settings);
  EXPECT_TRUE(fs.all_faults_fired());
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(fs.node("a.vyk")->data, c.updated ? converted(original, settings) : original);
  EXPECT_FALSE(fs.exists("a.&&&"));
  EXPECT_EQ(fs.node("b.vyk")->data, original);
  EXPECT_EQ(position(fs, "status b.vyk"), std::string::npos);
}

fault signal_at(fs_op op, int occurrence, const char* name, int signal_number) {
  return fault{op, occurrence, 0, name, signal_number};
}

// The number of SIGHUP on POSIX; Windows has no name for it.
constexpr int hangup = 1;

std::vector<signal_case> signal_cases() {
  const std::string a_rolled_back = "Renamed file a.&&& back to a.vyk\n";
  return {
    {"during the conversion", signal_at(fs_op::read, 2, "a.&&&", SIGTERM), zul_command::none,
     a_rolled_back, 128 + SIGTERM, true, false},
    {"during a write", signal_at(fs_op::write, 1, "a.vyk", SIGINT), zul_command::none, a_rolled_back,
     128 + SIGINT, true, false},
    {"during the pre-scan", signal_at(fs_op::read, 1, "a.&&&", hangup), zul_command::create,
     a_rolled_back, 128 + hangup, true, false},
    {"after the conversion, before the backup goes", signal_at(fs_op::close, 3, "a.vyk", SIGTERM),
     zul_command::none, a_rolled_back, 128 + SIGTERM, true, false},
    {"before the rename", signal_at(fs_op::status, 1, "a.vyk", SIGINT), zul_command::none, "",
     128 + SIGINT, false, false},
    {"while the backup is deleted", signal_at(fs_op::remove_file, 1, "a.&&&", SIGTERM),
     zul_command::none, "", 128 + SIGTERM, false, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::ValuesIn(signal_cases()), by_label());

}  // namespace
}  // namespace kelvor::testing

namespace kelvor::testing {
namespace {

// A file big enough for several threads, under faults early, in the middle
// and late in its conversion: the messages, status, file and backup are
// those of the run on one thread.
struct threaded_fault_case {
  const char* label;
  fault when;
};

void PrintTo(const threaded_fault_case& c, std::ostream* os) { *os << c.label; }

class ThreadedUpdate : public ::testing::TestWithParam<threaded_fault_case> {
 protected:
  void TearDown() override { clear_interrupt_for_test(); }
};

std::string big_file() {
  std::string data = "* Vyk:2.0\n";
  while (data.size() < threaded_file_size + 70000) {
    data += "1abc %A% &B& {.def}\tghi \n2jkl\\\n\n* plain %C%\n1";
    data += std::string(150, 'x');
    data += "\n";
  }
  return data;
}

TEST_P(ThreadedUpdate, FailsAsOneThreadFails) {
  static const std::string data = big_file();
  run_settings settings;
  settings.break_at_length = true;
  settings.break_keywords = true;
  settings.keyword_mode = keyword_conversion::to_percent;
  loop_outcome outcomes[2];
  std::string files[2];
  bool backups[2] = {};
  for (const unsigned jobs : {1U, 4U}) {
    const int i = jobs == 1 ? 0 : 1;
    fake_file_system fs;
    fs.add_file("a.vyk", data);
    fs.add_fault(GetParam().when);
    settings.jobs = jobs;
    outcomes[i] = run_loop(fs, {"a.vyk"}, settings);
    clear_interrupt_for_test();
    EXPECT_TRUE(fs.all_faults_fired()) << jobs << " jobs";
    files[i] = fs.exists("a.vyk") ? fs.node("a.vyk")->data : "(none)";
    backups[i] = fs.exists("a.&&&");
  }
  EXPECT_NE(outcomes[0].err, "") << "the fault shows";
  EXPECT_EQ(outcomes[1].status, outcomes[0].status);
  EXPECT_EQ(outcomes[1].err, outcomes[0].err);
  EXPECT_EQ(outcomes[1].out, outcomes[0].out);
  EXPECT_TRUE(files[1] == files[0]) << "the file differs";
  EXPECT_EQ(backups[1], backups[0]);
}

fault at(fs_op op, int occurrence, const char* name, int error, int signal_number = 0) {
  return fault{op, occurrence, error, name, signal_number};
}

constexpr int no_space = 28;

const threaded_fault_case threaded_fault_cases[] = {
    {"read_fails_early", at(fs_op::read, 2, "a.&&&", 5)},
    {"read_fails_late", at(fs_op::read, 120, "a.&&&", 5)},
    {"disk_full_early", at(fs_op::write, 2, "a.vyk", no_space)},
    {"disk_full_late", at(fs_op::write, 150, "a.vyk", no_space)},
    {"disk_full_at_close", at(fs_op::close, 1, "a.vyk", no_space)},
    {"interrupt_while_reading", at(fs_op::read, 40, "a.&&&", 0, SIGTERM)},
    {"interrupt_while_writing", at(fs_op::write, 40, "a.vyk", 0, SIGINT)},
};

INSTANTIATE_TEST_SUITE_P(BigFile, ThreadedUpdate, ::testing::ValuesIn(threaded_fault_cases),
                         by_label());

}  // namespace
}  // namespace kelvor::testing
