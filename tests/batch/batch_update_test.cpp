// A run of many files flushed together, over the fake file system: the
// order of the flushes, every failure of a batch (its flush, a file's own
// flush, its bits, its backup) on one thread and with workers, what workers
// do about updates that meet while under way, and a signal at every step,
// each with its messages, exit status and what is left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "support/interrupt_double.h"
#include "support/fake_file_system.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

const std::string original = "* Vyk:2.0\n1abc\n2def{.ghi\n* plain\n1jkl{.mno\n";
const std::vector<std::string> three = {"a.vyk", "b.vyk", "c.vyk"};
constexpr std::uint32_t file_mode = 0640;

std::string progress(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    out += cat("updating file ", name, " (", std::to_string(original.size()), " bytes)\n");
  }
  return out;
}

std::string backup_of(const std::string& name) { return name.substr(0, name.size() - 3) + "&&&"; }

std::string rolled_back(const std::string& name) {
  return cat("Renamed file ", backup_of(name), " back to ", name, "\n");
}

std::size_t position(const fake_file_system& fs, const std::string& entry, std::size_t from = 0) {
  const auto& log = fs.log();
  const auto found = std::find(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), entry);
  return found == log.end() ? std::string::npos : static_cast<std::size_t>(found - log.begin());
}

std::size_t count(const fake_file_system& fs, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(fs.log().begin(), fs.log().end(), [&](const auto& e) {
    return e.starts_with(prefix);
  }));
}

fake_file_system batch_of(const std::vector<std::string>& names, std::size_t files_per_flush = 8,
                          bool threads = false) {
  fake_file_system fs;
  fs.flush_in_batches(files_per_flush);
  if (threads) fs.serve_threads();
  for (const auto& name : names) fs.add_file(name, original, file_mode);
  return fs;
}

enum class disk { updated, rolled_back, updated_with_backup };

void expect_disk(const fake_file_system& fs, const std::string& name, disk state) {
  const auto file = fs.node(name);
  const auto backup = fs.node(backup_of(name));
  ASSERT_TRUE(file) << name;
  // Whatever happened, a file left under its name has its bits.
  EXPECT_EQ(file->mode, file_mode) << name;
  EXPECT_FALSE(file->claimed) << name;
  EXPECT_EQ(file->data, state == disk::rolled_back ? original : converted(original)) << name;
  EXPECT_EQ(backup != nullptr, state == disk::updated_with_backup) << name;
  if (backup) {
    EXPECT_EQ(backup->data, original) << name;
  }
}

TEST(Batch, FlushesTheNewFilesTogetherBeforeTheirBitsAndAgainBeforeTheBackupsGo) {
  fake_file_system fs = batch_of(three);
  const auto outcome = run_loop(fs, three);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, progress(three));
  for (const auto& name : three) expect_disk(fs, name, disk::updated);

  // Every file is closed without bits and without a flush of its own.
  const std::size_t first_flush = position(fs, "sync_file_system a.vyk");
  ASSERT_NE(first_flush, std::string::npos);
  EXPECT_LT(position(fs, "close c.vyk"), first_flush);
  EXPECT_EQ(count(fs, "sync "), 0u);
  EXPECT_EQ(count(fs, "sync_directory"), 0u);
  EXPECT_EQ(count(fs, "sync_file_system"), 2u);  // one file system: one flush each time
  const std::size_t second_flush = position(fs, "sync_file_system a.vyk", first_flush + 1);
  for (const auto& name : three) {
    const std::size_t bits = position(fs, "set_mode " + name);
    EXPECT_LT(first_flush, bits) << name;
    EXPECT_LT(bits, second_flush) << name;
    EXPECT_LT(second_flush, position(fs, "remove_file " + backup_of(name))) << name;
  }
}

TEST(Batch, WithoutAWholeFileSystemFlushEachFileIsFlushedThenItsDirectoryOnce) {
  fake_file_system fs = batch_of(three);
  // ENOSYS, in both flushes (a fault that fired no longer counts calls).
  fs.add_fault({fs_op::sync_file_system, 1, 38, ""});
  fs.add_fault({fs_op::sync_file_system, 1, 38, ""});
  const auto outcome = run_loop(fs, three);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  for (const auto& name : three) expect_disk(fs, name, disk::updated);
  EXPECT_EQ(count(fs, "sync "), 6u);            // each file, in each of the two flushes
  EXPECT_EQ(count(fs, "sync_directory "), 2u);  // their one directory, once a flush
  EXPECT_LT(position(fs, "sync c.vyk"), position(fs, "sync_directory a.vyk"));
}

TEST(Batch, EndsAtItsBoundOfFiles) {
  const std::vector<std::string> five = {"a.vyk", "b.vyk", "c.vyk", "d.vyk", "e.vyk"};
  fake_file_system fs = batch_of(five, 2);
  const auto outcome = run_loop(fs, five);
  EXPECT_EQ(outcome.status, 0);
  for (const auto& name : five) expect_disk(fs, name, disk::updated);
  EXPECT_EQ(count(fs, "sync_file_system"), 6u);  // batches of 2, 2 and 1
  // The second batch begins once the first one's backups are gone.
  EXPECT_LT(position(fs, "remove_file b.&&&"), position(fs, "rename_file c.vyk"));
}

// A later file that names a waiting one, its backup or a sibling with the
// same backup name waits for the batch before it: it is updated as it
// would be on its own.
// With workers, the first update of a.vyk is held under way until a.vyk
// is looked at again, and that of b.vyk until the link is.
TEST(Batch, AFileNamedAgainOrASiblingOfTheSameBackupWaitsForTheBatchBeforeIt) {
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "with workers" : "one thread");
    fake_file_system fs = batch_of({"a.vyk", "a.txt", "b.vyk"}, 8, threads);
    fs.add_link("to_a", "a.vyk");
    if (threads) {
      fs.add_hold({fs_op::claim, "a.vyk", "status a.vyk", 2});
      fs.add_hold({fs_op::claim, "b.vyk", "status to_a"});
    }
    const auto outcome = run_loop(fs, {"a.vyk", "a.vyk", "a.txt", "b.vyk", "to_a"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(fs.node("a.vyk")->data, converted(converted(converted(original))));
    EXPECT_EQ(fs.node("a.txt")->data, converted(original));
    EXPECT_EQ(fs.node("b.vyk")->data, converted(original));
    EXPECT_EQ(fs.names(), (std::vector<std::string>{"a.txt", "a.vyk", "b.vyk", "to_a"}));
  }
}

// With workers, an update refused before its rename while others were
// under way is tried again on its own once they have ended, and a name
// that could not be looked at meanwhile is looked at again: a failure the
// others may have caused is no failure of the file. Each fault fires once,
// so the second try passes, and the run ends as one without the fault.
struct beside_case {
  const char* label;
  std::vector<std::string> files;
  std::vector<fault> refusal;
  std::vector<hold> holds;  // what keeps another update under way meanwhile
  std::string again;        // the call made twice
};

void PrintTo(const beside_case& c, std::ostream* os) { *os << c.label; }

class BatchBesideOthers : public ::testing::TestWithParam<beside_case> {};

TEST_P(BatchBesideOthers, TriesAFileAgainOnItsOwn) {
  const beside_case& c = GetParam();
  fake_file_system fs = batch_of(c.files, 8, true);
  for (const fault& f : c.refusal) fs.add_fault(f);
  for (const hold& h : c.holds) fs.add_hold(h);
  const auto outcome = run_loop(fs, c.files);
  EXPECT_TRUE(fs.all_faults_fired()) << "the fault never came into play";
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, progress(c.files));
  for (const auto& name : c.files) expect_disk(fs, name, disk::updated);
  EXPECT_EQ(count(fs, c.again), 2u);
  EXPECT_EQ(outcome.tally.changed, c.files.size());
}

const beside_case beside_cases[] = {
    // After the marks' flush every file of the batch goes to the workers.
    {"rename refused while the batch is taken to the flush",
     three,
     {{fs_op::rename_file, 1, 18, "b.vyk"}},
     {},
     "rename_file b.vyk"},
    {"claim refused while another file is prepared",
     three,
     {{fs_op::claim, 1, busy_error, "b.vyk"}},
     {{fs_op::claim, "a.vyk", "status c.vyk"}},
     "claim b.vyk"},
    // The first update is held for as long as a hold may last: what it
    // waits for, the second look, comes only once it is done.
    {"name not found while another file is prepared",
     {"a.vyk", "b.vyk"},
     {{fs_op::status, 1, 2, "b.vyk"}},
     {{fs_op::claim, "a.vyk", "status b.vyk", 2}},
     "status b.vyk"},
};

INSTANTIATE_TEST_SUITE_P(WithWorkers, BatchBesideOthers, ::testing::ValuesIn(beside_cases),
                         by_label());

TEST(Batch, KeepsTheTimesAsked) {
  fake_file_system fs = batch_of(three);
  run_settings settings;
  settings.preserve_stamps = true;
  for (const auto& name : three) fs.node(name)->modification_time = {1234, 5};
  EXPECT_EQ(run_loop(fs, three, settings).status, 0);
  for (const auto& name : three) {
    EXPECT_EQ(fs.node(name)->modification_time, (file_time{1234, 5})) << name;
    EXPECT_EQ(fs.node(name)->mode, file_mode) << name;
  }
}

struct batch_fault_case {
  const char* label;
  std::vector<std::string> files;
  std::vector<fault> faults;
  std::string err;
  int status;
  std::vector<disk> states;  // of the files that exist, in order
};

void PrintTo(const batch_fault_case& c, std::ostream* os) { *os << c.label; }

class BatchFault : public ::testing::TestWithParam<batch_fault_case> {};

// One thread, and workers: every fault here comes after the rename, so
// the workers give what one thread gives.
TEST_P(BatchFault, RollsBackTheFilesConcernedAndTheOthersGoOn) {
  const batch_fault_case& c = GetParam();
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "with workers" : "one thread");
    fake_file_system fs;
    fs.flush_in_batches(8);
    if (threads) fs.serve_threads();
    std::vector<std::string> present;
    for (const auto& name : c.files) {
      if (name == "missing") continue;
      fs.add_file(name, original, file_mode);
      present.push_back(name);
    }
    for (const auto& f : c.faults) fs.add_fault(f);
    const auto outcome = run_loop(fs, c.files);
    EXPECT_TRUE(fs.all_faults_fired()) << "the fault never came into play";
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, progress(present));
    ASSERT_EQ(present.size(), c.states.size());
    for (std::size_t i = 0; i < present.size(); ++i) expect_disk(fs, present[i], c.states[i]);
    // Every file that said it failed (a backup left behind included) counts
    // as failed; the rest were updated.
    const auto updated =
        static_cast<std::uint64_t>(std::count(c.states.begin(), c.states.end(), disk::updated));
    EXPECT_EQ(outcome.tally.changed, updated);
    EXPECT_EQ(outcome.tally.failed, c.files.size() - updated);
    EXPECT_EQ(outcome.tally.unchanged, 0U);
  }
}

const disk U = disk::updated;
const disk R = disk::rolled_back;

const batch_fault_case batch_fault_cases[] = {
    {"batch flush fails, then one file's own flush",
     three,
     {{fs_op::sync_file_system, 1, 5, ""}, {fs_op::sync, 1, 5, "b.vyk"}},
     "Error writing file b.vyk\n" + rolled_back("b.vyk"),
     1,
     {U, R, U}},
    {"batch flush fails, then the directory's",
     three,
     {{fs_op::sync_file_system, 1, 5, ""}, {fs_op::sync_directory, 1, 5, ""}},
     "Error closing file a.vyk: error 5\n" + rolled_back("a.vyk") +
         "Error closing file b.vyk: error 5\n" + rolled_back("b.vyk") +
         "Error closing file c.vyk: error 5\n" + rolled_back("c.vyk"),
     1,
     {R, R, R}},
    {"batch flush fails, but every file's own flush passes",
     three,
     {{fs_op::sync_file_system, 1, 5, ""}},
     "",
     0,
     {U, U, U}},
    {"flush after the bits fails, then the last file's own",
     three,
     {{fs_op::sync_file_system, 2, 5, ""}, {fs_op::sync, 1, 5, "c.vyk"}},
     "Error writing file c.vyk\n" + rolled_back("c.vyk"),
     1,
     {U, U, R}},
    {"a file's bits cannot be set",
     three,
     {{fs_op::set_mode, 1, 1, "b.vyk"}},
     "Error writing file b.vyk\n" + rolled_back("b.vyk"),
     1,
     {U, R, U}},
    {"a write fails before the flush",
     three,
     {{fs_op::write, 1, 28, "a.vyk"}},
     "Error writing file a.vyk\n" + rolled_back("a.vyk"),
     1,
     {R, U, U}},
    {"a backup cannot be deleted",
     three,
     {{fs_op::remove_file, 1, 13, "b.&&&"}},
     "Error deleting file b.&&&: error 13\n",
     1,
     {U, disk::updated_with_backup, U}},
    {"the last backup cannot be deleted",
     three,
     {{fs_op::remove_file, 1, 13, "c.&&&"}},
     "Error deleting file c.&&&: error 13\n",
     13,
     {U, U, disk::updated_with_backup}},
    // Outcomes known out of order are told, and counted, in argument order.
    {"a flush failure told before a later missing file",
     {"a.vyk", "missing", "c.vyk"},
     {{fs_op::sync_file_system, 1, 5, ""}, {fs_op::sync, 1, 5, "a.vyk"}},
     "Error writing file a.vyk\n" + rolled_back("a.vyk") + "Cannot find file missing: error 2\n",
     1,
     {R, U}},
    {"a missing last file's error number outlives the batch before it",
     {"a.vyk", "c.vyk", "missing"},
     {{fs_op::sync_file_system, 1, 5, ""}, {fs_op::sync, 1, 5, "a.vyk"}},
     "Error writing file a.vyk\n" + rolled_back("a.vyk") + "Cannot find file missing: error 2\n",
     2,
     {R, U}},
};

INSTANTIATE_TEST_SUITE_P(EveryStep, BatchFault, ::testing::ValuesIn(batch_fault_cases),
                         by_label());

// The marks of a batch go to stable storage together, before any of its
// files is renamed; a file whose mark cannot be made durable is not begun.
TEST(Batch, FlushesTheMarksOnceBeforeAnyRename) {
  fake_file_system fs = batch_of(three);
  ASSERT_EQ(run_loop(fs, three).status, 0);
  EXPECT_EQ(count(fs, "sync_marks"), 1u);
  EXPECT_LT(position(fs, "set_update_mark c.vyk"), position(fs, "sync_marks a.vyk"));
  EXPECT_LT(position(fs, "sync_marks a.vyk"), position(fs, "rename_file a.vyk"));
  for (const auto& name : three) expect_disk(fs, name, disk::updated);
}

TEST(Batch, AFileWhoseMarkCannotBeFlushedIsNotBegun) {
  fake_file_system fs = batch_of(three);
  fs.add_fault({fs_op::sync_marks, 1, 38, ""});
  fs.add_fault({fs_op::sync_contents, 1, 5, "b.vyk"});
  const auto outcome = run_loop(fs, three);
  EXPECT_TRUE(fs.all_faults_fired());
  EXPECT_EQ(outcome.err, "Cannot update file b.vyk: error 5\n");
  EXPECT_EQ(outcome.out, progress({"a.vyk", "c.vyk"}));
  EXPECT_NE(outcome.status, 0);
  expect_disk(fs, "a.vyk", disk::updated);
  expect_disk(fs, "b.vyk", disk::rolled_back);
  EXPECT_FALSE(fs.node("b.vyk")->update_mark);
  EXPECT_EQ(count(fs, "rename_file b.vyk"), 0u);
  expect_disk(fs, "c.vyk", disk::updated);
}

// The new file's kept descriptor is closed once it is flushed, while its
// backup is still there: a failed last close rolls it back.
TEST(Batch, AFailedLastCloseOfANewFileRollsItBack) {
  fake_file_system fs = batch_of(three);
  // The first two closes of its name end the comparison's reads, the
  // third is its stream's.
  fs.add_fault({fs_op::close, 4, 5, "b.vyk"});
  const auto outcome = run_loop(fs, three);
  EXPECT_TRUE(fs.all_faults_fired());
  EXPECT_EQ(outcome.err, "Error closing file b.vyk: error 5\n" + rolled_back("b.vyk"));
  EXPECT_EQ(outcome.status, 1);
  expect_disk(fs, "a.vyk", disk::updated);
  expect_disk(fs, "b.vyk", disk::rolled_back);
  expect_disk(fs, "c.vyk", disk::updated);
}

// Files whose names meet: what the batch gives is what the files give one
// at a time (a file named as a later file's backup, a backup kept with -k
// that a later sibling shares, in the same batch or a later one).
TEST(Batch, FilesWhoseNamesMeetGiveWhatOneAtATimeGives) {
  struct meeting_case {
    const char* label;
    std::vector<std::string> files;
    bool keep;
    std::size_t files_per_flush;
  };
  const meeting_case cases[] = {
      {"a file named as a later file's backup", {"a.&&&", "a.vyk", "b.vyk"}, false, 8},
      {"a kept backup and its sibling", {"a.vyk", "b.vyk", "a.txt"}, true, 8},
      {"a kept backup and its sibling a batch later", {"a.vyk", "b.vyk", "c.vyk", "a.txt"}, true,
       2},
  };
  for (const auto& c : cases) {
    auto run = [&c](std::size_t files_per_flush, bool threads = false) {
      fake_file_system fs = batch_of(c.files, files_per_flush, threads);
      run_settings settings;
      settings.keep_originals = c.keep;
      const auto outcome = run_loop(fs, c.files, settings);
      std::string disk;
      for (const auto& name : fs.names()) {
        disk += cat(name, " ", std::to_string(fs.node(name)->mode), " ", fs.node(name)->data, "\n");
      }
      return cat(std::to_string(outcome.status), "\n", outcome.out, outcome.err, disk);
    };
    const std::string one_at_a_time = run(1);
    EXPECT_EQ(run(c.files_per_flush), one_at_a_time) << c.label;
    EXPECT_EQ(run(c.files_per_flush, true), one_at_a_time) << c.label << ", with workers";
    EXPECT_EQ(one_at_a_time.find("error 17") != std::string::npos, c.keep) << c.label;
  }
}

// With -k the new files are flushed together too, and the marks go from
// their backups only after the last flush.
TEST(Batch, KeepingTheBackupsFlushesTogether) {
  fake_file_system fs = batch_of(three);
  run_settings settings;
  settings.keep_originals = true;
  ASSERT_EQ(run_loop(fs, three, settings).status, 0);
  EXPECT_EQ(count(fs, "sync_file_system"), 2u);
  EXPECT_EQ(count(fs, "sync "), 0u);
  const std::size_t second_flush =
      position(fs, "sync_file_system a.vyk", position(fs, "sync_file_system a.vyk") + 1);
  EXPECT_LT(second_flush, position(fs, "set_update_mark a.&&&"));
  for (const auto& name : three) expect_disk(fs, name, disk::updated_with_backup);
  EXPECT_FALSE(fs.node("a.&&&")->update_mark);
}

// A signal at each call of a whole batch, one run each: before the batch's
// last flush has passed every file of it gets its old bytes back; after it
// every file stays converted. Either way no backup or half-written file
// stays, no later file is touched, and the run ends with 128 + the signal.
class BatchInterrupt : public ::testing::Test {
 protected:
  void TearDown() override { clear_interrupt_for_test(); }
};

fs_op op_named(const std::string& name) {
  for (int op = 0; op <= static_cast<int>(fs_op::close); ++op) {
    if (name == op_name(static_cast<fs_op>(op))) return static_cast<fs_op>(op);
  }
  ADD_FAILURE() << "no operation " << name;
  return fs_op::status;
}

TEST_F(BatchInterrupt, AtEveryStepLeavesEachFileWholeAndTheBatchAllOrNothing) {
  const std::vector<std::string> files = {"a.vyk", "b.vyk", "c.vyk", "later.vyk"};
  std::vector<std::string> calls;
  {
    fake_file_system fs = batch_of(files, 3);
    ASSERT_EQ(run_loop(fs, files).status, 0);
    // The first batch: up to the second batch's first step.
    const std::size_t end = position(fs, "status later.vyk");
    calls.assign(fs.log().begin(), fs.log().begin() + static_cast<std::ptrdiff_t>(end));
  }
  for (std::size_t at = 0; at < calls.size(); ++at) {
    SCOPED_TRACE("signal at call " + std::to_string(at) + ": " + calls[at]);
    const auto space = calls[at].find(' ');
    const std::string name = calls[at].substr(space + 1);
    const int occurrence = static_cast<int>(
        std::count(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(at) + 1, calls[at]));
    fake_file_system fs = batch_of(files, 3);
    fs.add_fault({op_named(calls[at].substr(0, space)), occurrence, 0, name, SIGTERM});
    const auto outcome = run_loop(fs, files);
    clear_interrupt_for_test();
    ASSERT_TRUE(fs.all_faults_fired());
    EXPECT_EQ(outcome.status, 128 + SIGTERM);
    EXPECT_EQ(fs.names(), (std::vector<std::string>{"a.vyk", "b.vyk", "c.vyk", "later.vyk"}));
    EXPECT_EQ(fs.node("later.vyk")->data, original);
    const bool all_converted = fs.node("a.vyk")->data == converted(original);
    std::string told;
    for (const auto& file : {"a.vyk", "b.vyk", "c.vyk"}) {
      const auto node = fs.node(file);
      EXPECT_EQ(node->data, all_converted ? converted(original) : original) << file;
      EXPECT_EQ(node->mode, file_mode) << file;
      EXPECT_FALSE(node->update_mark) << file;
      // Only a file that had been renamed is told as rolled back.
      if (!all_converted && position(fs, cat("rename_file ", file)) != std::string::npos) {
        told += rolled_back(file);
      }
    }
    EXPECT_EQ(outcome.err, told);
    if (::testing::Test::HasFailure()) return;  // one step's story is enough
  }
}

}  // namespace
}  // namespace kelvor::testing
