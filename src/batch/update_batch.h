// The updates of a run of many files, flushed together in batches.
//
// A file goes through a batch in these steps, each in a unit of its own:
//
// 1. Admission (batch_admission.h): its status and names are looked at
//    (a name that cannot be, while others are in progress, may be one they
//    are renaming: it is looked at again once they have stopped), and a
//    file that meets one already in a batch (the same entry or inode) ends
//    that batch first.
// 2. Preparation: the steps of update/update_file.h before the rename
//    (open, claim, stale backup, update mark), on a worker where there is
//    one.
// 3. The marks' flush (mark_flush.h), once the batch is full: no rename is
//    durable before the mark that guards it.
// 4. Conversion: each file renamed, converted and its new file closed
//    without permission bits (as a half-written file is) and without a
//    flush, on the workers.
// 5. The new files' flush and the conclusion (new_files_flush.h): flushed,
//    given their bits, flushed again and closed, and only then the backups
//    deleted (with -k, their marks taken away), or the old files put back.
//    A full batch goes through this on the flusher's thread while the next
//    one is admitted and prepared.
// 6. Retries (batch_retries.h): a file refused before its rename while
//    others were in progress is updated again on its own.
// 7. The report: messages are held per file (message_record.h) and written
//    out in argument order, and the exit status is the one the files give
//    in argument order; the files' descriptors are then closed on the
//    release queue (release_queue.h), since the last close of a deleted
//    backup may wait for the device.
//
// So a machine that stops at any moment leaves each file as it was,
// updated, or with its old bytes whole in its backup next to a file the
// next run refuses. A file whose flush fails is rolled back with the
// messages of a failed write; the others go on. Every file keeps its claim
// and descriptors until its batch is done.
//
// A batch ends at files_per_flush files (the descriptors the process may
// open), at batch_bytes of old contents, after batch_time, and before a
// file that meets one of it. A file big enough to be converted on threads
// of its own waits for the others and goes alone. A file the batch has no
// memory for is updated on its own (batch_retries.h).
//
// Threads: the batch is called on the main thread, which keeps the names,
// statuses, marks' flushes and reports; it takes from the run's thread
// budget up to update_threads workers, the flusher and the release
// queue's threads, where the file system serves several threads. With one
// job it starts none, and every step is taken on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "batch/batch_admission.h"
#include "batch/batch_entry.h"
#include "batch/new_files_flush.h"
#include "batch/release_queue.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"
#include "run/exit_status.h"
#include "run/run_tally.h"
#include "run/thread_budget.h"
#include "settings/run_settings.h"

namespace kelvor {

class update_batch {
 public:
  static constexpr std::uint64_t batch_bytes = 64 * 1024 * 1024;
  static constexpr std::chrono::milliseconds batch_time{250};
  // Files taken up to the flush side by side, as the run's threads allow.
  // Beyond a few, the directory's own lock holds them up.
  static constexpr std::size_t update_threads = 4;

  // Each file's outcome is counted in `tally`, when given, as its messages
  // are written out. Its threads come from `threads`.
  update_batch(console& con, file_system& fs, exit_status& status, const thread_budget& threads,
               run_tally* tally = nullptr);
  ~update_batch();
  update_batch(const update_batch&) = delete;
  update_batch& operator=(const update_batch&) = delete;

  // Updates `name` under `working` in the batch; may end the batch first
  // or afterwards.
  void update(const std::string& name, const run_settings& working);
  // Ends the batch: every file given so far is flushed, concluded, tried
  // again where it must be, and reported.
  void finish();

 private:
  std::unique_ptr<batch_entry> admit(const std::string& name, const run_settings& working);
  void update_alone(const std::string& name, const run_settings& working);
  void start_preparing(batch_entry& e);
  void flush_marks_and_convert(batch_files& batch);
  bool meets_a_file_in_progress(const batch_entry& next) const;
  void hand_to_the_flusher();
  void report_the_flushed_batch();
  void report(batch_files& batch);
  void wait_for_workers();

  console& con_;
  file_system& fs_;
  exit_status& status_;
  const thread_budget& threads_;
  run_tally* tally_;
  std::size_t most_files_;
  batch_files entries_;
  // The batch before, being flushed and concluded on flusher_ while the
  // workers take this one; reported before anything of this one.
  batch_files flushing_;
  kept_backup_ledger kept_;
  std::size_t waiting_ = 0;  // entries whose new files wait, or may (in progress)
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point started_;
  // Where the file system allows, concluded files are closed on other
  // threads, and files are taken up to the flush on others again. Declared
  // last, so that they go first and wait for their threads.
  std::unique_ptr<release_queue> releases_;
  std::unique_ptr<worker_pool> workers_;
  std::unique_ptr<batch_flusher> flusher_;
};

}  // namespace kelvor
