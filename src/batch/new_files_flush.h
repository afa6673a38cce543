// The new files' flush and the conclusion of a batch: once every file of
// it has been renamed, converted and its new file closed without
// permission bits and without a flush, the batch is flushed (one syncfs of
// each file system; where that fails, an fsync of each new file, so that a
// failure tells which file it was, and one of each directory), the new
// files get their times, ACL and bits, the batch is flushed once more,
// their kept descriptors are closed (a failed last close is a failed
// write: the file goes back while its backup is still there), and only
// then is each concluded: its backup deleted (with -k, its mark taken
// away), or, where anything failed, its old file put back. So a backup
// goes only once its new file's bytes, bits and directory entry are on
// stable storage.
//
// A termination signal before the last flush has passed rolls back every
// file of the batch; after it the new files are durable and a signal only
// ends the run.
//
// Threads: on the batch's thread, taking the bits and the conclusions on
// the workers where given; or on the flusher's thread (batch_flusher) one
// file after another, while the workers take the next batch.
#pragma once

#include <cstddef>

#include "batch/batch_entry.h"
#include "platform/worker_pool.h"

namespace kelvor {

// One flush of the batch's pending new files; a file whose flush fails is
// failed with the messages of a failed write or close.
void flush_new_files(batch_files& batch);

// The steps above, from the first flush to the conclusion of every waiting
// file. `workers` may be null.
void flush_and_conclude(batch_files& batch, worker_pool* workers);

// The thread on which a full batch is flushed and concluded while the next
// one fills. With no thread (threads 0, or none could be started) the
// batch is flushed and concluded at once on the calling thread.
class batch_flusher {
 public:
  explicit batch_flusher(std::size_t threads) : thread_(threads) {}

  // Flushes and concludes `batch`, which stays untouched by the caller
  // until wait() has returned.
  void start(batch_files& batch);
  // Waits until the batch given is concluded; true when that ran out of
  // memory (the caller reports what was concluded, then fails as it would
  // have on the calling thread).
  [[nodiscard]] bool wait();

 private:
  worker_pool thread_;
  bool threw_ = false;
};

}  // namespace kelvor
