// The updates of a run of many files, flushed together in batches.
//
// The files of a batch are opened, claimed and marked first, and their
// marks flushed together (held_file::sync_marks), so no rename is durable
// before the mark that guards it. Each file of a batch is then renamed,
// converted and its new file closed without
// permission bits (as a half-written file is) and without a flush. Then
// the batch is flushed (syncfs of each file system; where the system
// cannot, an fsync of each new file and one of each directory), the new
// files get their times, ACL and bits, the batch is flushed once more, and
// only then are the backups deleted (with -k, their marks taken away). The
// new files' kept descriptors are closed before that, so a failed last close
// rolls the file back. So a backup goes only once its new
// file's bytes, bits and directory entry are on stable storage, and a
// machine that stops at any moment leaves each file as it was, updated, or
// with its old bytes whole in its backup next to a file the next run refuses.
//
// A file whose flush fails (found by flushing each on its own when the
// batch flush fails) is rolled back with the messages of a failed write;
// the others go on. A termination signal before the last flush has
// succeeded rolls back every file of the batch. Every file keeps its claim
// and descriptors until its batch is done. Messages are held and written out
// per file in argument order, and the exit status is the one the files give
// in argument order.
//
// Where the file system allows, the files of a batch are taken up to the
// flush on several threads (worker_pool), and the names, statuses and
// flushes stay on this one. No two files of a batch share a directory
// entry (the file or its backup name, however spelt: the entries are known
// by their directory's identity) or an inode; a later file that does ends
// the batch first. A file whose name cannot be looked at while others are
// in progress is looked at again once they have stopped, and one that fails
// before its rename while others were in progress is updated again on its
// own once they have ended, so that the outcome is that of the files one
// by one. A file big enough to be converted on threads of its own waits
// for the others and goes alone.
//
// A batch ends at files_per_flush files (the descriptors the process may
// open), at batch_bytes of old contents, after batch_time, and before a
// file that shares an entry or inode with one of it. Its concluded files
// are closed while the next batch goes on (release_queue): the last close
// of a deleted backup may wait for the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "settings/run_settings.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "run/exit_status.h"
#include "batch/release_queue.h"
#include "run/run_tally.h"
#include "run/thread_budget.h"
#include "platform/worker_pool.h"

namespace kelvor {

class update_batch {
 public:
  static constexpr std::uint64_t batch_bytes = 64 * 1024 * 1024;
  static constexpr std::chrono::milliseconds batch_time{250};
  // Files taken up to the flush side by side, as the run's threads allow.
  // Beyond a few, the directory's own lock holds them up.
  static constexpr std::size_t update_threads = 4;

  // Each file's outcome is counted in `tally`, when given, as its messages
  // are written out.
  // Its threads come from `threads`: with one job it starts none.
  update_batch(console& con, file_system& fs, exit_status& status, const thread_budget& threads,
               run_tally* tally = nullptr);
  ~update_batch();
  update_batch(const update_batch&) = delete;
  update_batch& operator=(const update_batch&) = delete;

  // Updates `name` under `working` in the batch; may end the batch first
  // or afterwards.
  void update(const std::string& name, const run_settings& working);
  // Flushes and concludes the batch, and reports its files.
  void finish();

 private:
  struct entry;
  using entries = std::vector<std::unique_ptr<entry>>;

  std::unique_ptr<entry> located(const std::string& name, const run_settings& working);
  void update_alone(const std::string& name, const run_settings& working);
  void proceed(entry& e);
  void take_to_the_flush(entries& batch);
  bool conflicts(const entry& next) const;
  void flush(entries& batch);
  void each_waiting(entries& batch, void (*step)(entry&));
  void each_waiting_on_workers(entries& batch, void (*step)(entry&));
  void flush_and_conclude(entries& batch, bool on_workers);
  static bool to_do_again(const entry& e);
  void report(entries& batch);
  void hand_over();
  void end_flush();
  void stop_workers();

  console& con_;
  file_system& fs_;
  exit_status& status_;
  const thread_budget& threads_;
  run_tally* tally_;
  std::size_t most_files_;
  entries entries_;
  // The batch before, being flushed and concluded on flusher_ while the
  // workers take this one; reported before anything of this one.
  entries flushing_;
  bool flusher_threw_ = false;
  // The backups kept (-k) by the batches reported, and their entries.
  std::vector<file_identity> kept_;
  std::set<std::string> kept_keys_;
  bool kept_unkeyed_ = false;  // kept by a file updated outside the batch: known to all
  std::size_t waiting_ = 0;  // entries whose new files wait, or may (in progress)
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point started_;
  // Where the file system allows, concluded files are closed on other
  // threads, and files are taken up to the flush on others again. Declared
  // last, so that they go first and wait for their threads.
  std::unique_ptr<release_queue> releases_;
  std::unique_ptr<worker_pool> workers_;
  std::unique_ptr<worker_pool> flusher_;  // of one thread
};

}  // namespace kelvor
