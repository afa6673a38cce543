#include "batch/update_batch.h"

#include <new>

#include "batch/batch_retries.h"
#include "batch/mark_flush.h"
#include "platform/interrupt.h"
#include "update/update_file.h"

namespace kelvor {

update_batch::update_batch(console& con, file_system& fs, exit_status& status,
                           const thread_budget& threads, run_tally* tally)
    : con_(con),
      fs_(fs),
      status_(status),
      threads_(threads),
      tally_(tally),
      most_files_(fs.files_per_flush()) {
  const std::size_t workers = threads.threads_for(update_threads);
  if (fs.serves_several_threads() && workers > 0) {
    try {
      releases_ = std::make_unique<release_queue>(
          threads.threads_for(release_queue::default_threads), most_files_);
      workers_ = std::make_unique<worker_pool>(workers);
      flusher_ = std::make_unique<batch_flusher>(threads.threads_for(1));
    } catch (const std::bad_alloc&) {
      // Close and update on this thread, then.
      releases_.reset();
      workers_.reset();
    }
  }
}

update_batch::~update_batch() {
  try {
    finish();
  } catch (const std::bad_alloc&) {
    // Left by an update that ran out of memory: the run is ending with it.
  }
}

void update_batch::wait_for_workers() {
  if (workers_) workers_->wait_idle();
}

// The status query and the names, and the entries' keys. A name that
// cannot be looked at while other files are in progress may be one that they
// are renaming (the same file spelt otherwise): it is looked at again once
// they have stopped.
std::unique_ptr<batch_entry> update_batch::admit(const std::string& name,
                                                 const run_settings& working) {
  auto next = std::make_unique<batch_entry>(name, working, con_, fs_, threads_);
  entries_.reserve(entries_.size() + 1);
  // The first file of a batch has no earlier messages to wait for, once
  // the batch before it has been reported.
  if (entries_.empty() && flushing_.empty()) next->messages.go_live();
  next->located = next->update.locate();
  if (!next->located && workers_ && workers_->busy() > 0) {
    workers_->wait_idle();
    next = std::make_unique<batch_entry>(name, working, con_, fs_, threads_);
    next->located = next->update.locate();
  }
  // A file converted on threads of its own goes alone, and its progress
  // line is seen as it goes: the batch before is reported first.
  if (next->located && entries_.empty() && !flushing_.empty() &&
      next->update.recorded().size >= threaded_file_size) {
    report_the_flushed_batch();
    next->messages.go_live();
  }
  if (next->located) take_keys(*next, fs_);
  return next;
}

void update_batch::update_alone(const std::string& name, const run_settings& working) {
  finish();
  const file_outcome outcome =
      update_outside_the_batch(name, working, {con_, fs_, status_, threads_}, kept_);
  if (tally_) tally_->count(outcome);
}

void update_batch::update(const std::string& name, const run_settings& working) {
  std::unique_ptr<batch_entry> next;
  try {
    next = admit(name, working);
  } catch (const std::bad_alloc&) {
    // No room to keep it waiting: the file is updated on its own.
    update_alone(name, working);
    return;
  }
  if (next->located) {
    if (meets_a_file_in_progress(*next)) {
      finish();
      next->messages.go_live();
    }
    kept_.tell(*next);
    if (waiting_ == 0) started_ = std::chrono::steady_clock::now();
    start_preparing(*next);
  }
  entries_.push_back(std::move(next));
  // With nothing waiting, what was said goes out at once.
  // Every entry holds its descriptors until the batch ends, waiting or not.
  if (waiting_ == 0) {
    finish();
  } else if (entries_.size() >= most_files_ || bytes_ >= batch_bytes ||
             std::chrono::steady_clock::now() - started_ >= batch_time) {
    hand_to_the_flusher();
  }
}

// The steps before the rename, on a worker where there is one; a big file
// (converted on threads of its own) goes alone.
void update_batch::start_preparing(batch_entry& e) {
  auto up_to_the_flush = [&e] { e.marked = e.update.prepare(); };
  const std::uint64_t size = e.update.recorded().size;
  if (workers_ && size < threaded_file_size) {
    e.with_others = workers_->busy() > 0;
    e.in_progress.store(true, std::memory_order_relaxed);
    const bool given = workers_->run([&e, up_to_the_flush] {
      try {
        up_to_the_flush();
      } catch (const std::bad_alloc&) {
        e.threw = true;
        e.marked = false;
      }
      e.in_progress.store(false, std::memory_order_release);
    });
    if (given) {
      ++waiting_;  // it may wait: finish() counts again
      bytes_ += size;
      return;
    }
    e.in_progress.store(false, std::memory_order_relaxed);
    e.with_others = false;
  }
  wait_for_workers();
  up_to_the_flush();
  if (e.marked) {
    ++waiting_;
    bytes_ += size;
  }
}

// The marks' flush, then each marked file from its rename up to the
// batch's flush, side by side where it may.
void update_batch::flush_marks_and_convert(batch_files& batch) {
  wait_for_workers();
  flush_marks(batch);
  auto to_the_flush = [](batch_entry& e) {
    e.marked = false;
    e.waiting = e.update.proceed();
    if (e.waiting) {
      file_status created;
      if (e.update.held().successor_status(created) == 0) e.created = created.identity;
    }
  };
  std::size_t marked = 0;
  for (const auto& e : batch) marked += e->marked ? 1U : 0U;
  for (auto& e : batch) {
    if (!e->marked) continue;
    batch_entry* target = e.get();
    if (workers_ && e->update.recorded().size < threaded_file_size) {
      target->with_others = target->with_others || marked > 1;
      const bool given = workers_->run([target, to_the_flush] {
        try {
          to_the_flush(*target);
        } catch (const std::bad_alloc&) {
          target->threw = true;
          target->waiting = false;
        }
      });
      if (given) continue;
    }
    wait_for_workers();
    to_the_flush(*target);
  }
  wait_for_workers();
}

bool update_batch::meets_a_file_in_progress(const batch_entry& next) const {
  return meets_a_file_of(next, entries_) || meets_a_file_of(next, flushing_);
}

// The batch's messages in argument order, its status, its files closed.
void update_batch::report(batch_files& batch) {
  for (auto& e : batch) {
    e->messages.play();
    status_.follow(e->status);
    if (tally_) tally_->count(e->redone ? *e->redone : e->update.outcome());
    kept_.learn(*e);
    if (e->waiting && releases_) releases_->release(e->update.release_held());
  }
  batch.clear();
}

// The batch goes to the flusher to be flushed and concluded, and the
// workers go on with the next one; the batch before it is reported
// first. A batch with a file to try again, or with nothing waiting, is
// finished on this thread at once.
void update_batch::hand_to_the_flusher() {
  flush_marks_and_convert(entries_);
  report_the_flushed_batch();
  bool again = false;
  std::size_t waiting = 0;
  for (const auto& e : entries_) {
    again = again || needs_retry_alone(*e);
    if (e->waiting) ++waiting;
  }
  if (!workers_ || !flusher_ || again || waiting == 0 || interrupt_pending()) {
    finish();
    return;
  }
  flushing_.swap(entries_);
  waiting_ = 0;
  bytes_ = 0;
  flusher_->start(flushing_);
}

// Waits for the batch on the flusher, and reports it: what it concluded
// is told before its want of memory is.
void update_batch::report_the_flushed_batch() {
  const bool threw = flusher_ && flusher_->wait();
  report(flushing_);
  if (threw) throw std::bad_alloc();
}

void update_batch::finish() {
  flush_marks_and_convert(entries_);
  report_the_flushed_batch();
  std::size_t waiting = 0;
  for (const auto& e : entries_) {
    if (e->waiting) ++waiting;
  }
  if (waiting > 0) flush_and_conclude(entries_, workers_.get());
  bool threw = false;
  for (auto& e : entries_) {
    threw = threw || e->threw;
    if (needs_retry_alone(*e) && !interrupt_pending()) retry_alone(*e);
  }
  report(entries_);
  waiting_ = 0;
  bytes_ = 0;
  // As the same failure would have one by one.
  if (threw) throw std::bad_alloc();
}

}  // namespace kelvor
