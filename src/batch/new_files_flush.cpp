#include "batch/new_files_flush.h"

#include <new>
#include <string_view>

#include "platform/interrupt.h"

namespace kelvor {

namespace {

void each_waiting(batch_files& batch, void (*step)(batch_entry&)) {
  each_pending(batch, nullptr, step);
}

}  // namespace

void flush_new_files(batch_files& batch) {
  // One flush of each file system that has files of the batch.
  bool whole = true;
  for (std::size_t i = 0; i < batch.size() && whole; ++i) {
    batch_entry& e = *batch[i];
    if (!e.pending()) continue;
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) {
      seen = batch[j]->pending() && batch[j]->identity.device == e.identity.device;
    }
    if (!seen && e.update.held().sync_file_system() != 0) whole = false;
  }
  if (whole) return;
  // Each file on its own, so that a failure tells which file it was; then
  // each directory once.
  each_waiting(batch, [](batch_entry& e) {
    if (e.update.held().sync_successor() != 0) e.update.fail_write();
  });
  for (auto& e : batch) e->directory_sync = -1;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch_entry& e = *batch[i];
    if (!e.pending()) continue;
    const std::string_view directory = directory_of(e.update.name());
    for (std::size_t j = 0; j < i && e.directory_sync < 0; ++j) {
      const batch_entry& done = *batch[j];
      if (done.directory_sync >= 0 && directory_of(done.update.name()) == directory) {
        e.directory_sync = done.directory_sync;
      }
    }
    if (e.directory_sync < 0) e.directory_sync = e.update.held().sync_directory();
    if (e.directory_sync != 0) e.update.fail_close(e.directory_sync);
  }
}

void flush_and_conclude(batch_files& batch, worker_pool* workers) {
  bool durable = false;  // flushed, completed, flushed again and closed
  if (interrupt_pending()) {
    // Before the flushes: nothing of it is durable yet.
  } else {
    flush_new_files(batch);
    if (!interrupt_pending()) {
      each_pending(batch, workers, [](batch_entry& e) { e.update.complete(); });
    }
    if (!interrupt_pending()) flush_new_files(batch);
    if (!interrupt_pending()) {
      each_waiting(batch, [](batch_entry& e) {
        if (const int err = e.update.held().close_successor(); err != 0) e.update.fail_close(err);
      });
      durable = true;
    }
  }
  // From here on the new files are durable: a signal only ends the run.
  if (!durable) {
    for (auto& e : batch) {
      if (e->waiting) e->update.fail();
    }
  }
  for (auto& e : batch) {
    if (e->waiting && e->update.failed()) e->update.conclude();  // rolled back
  }
  each_pending(batch, workers, [](batch_entry& e) { e.update.conclude(); });
}

void batch_flusher::start(batch_files& batch) {
  batch_files* const given = &batch;
  const bool on_thread = thread_.run([this, given] {
    try {
      flush_and_conclude(*given, nullptr);
    } catch (const std::bad_alloc&) {
      threw_ = true;
    }
  });
  if (!on_thread) flush_and_conclude(batch, nullptr);
}

bool batch_flusher::wait() {
  thread_.wait_idle();
  const bool threw = threw_;
  threw_ = false;
  return threw;
}

}  // namespace kelvor
