#include "batch/update_batch.h"

#include <atomic>
#include <new>
#include <optional>
#include <string_view>

#include "platform/entry_name.h"
#include "platform/interrupt.h"
#include "run/thread_budget.h"
#include "batch/message_record.h"
#include "update/update_file.h"

namespace kelvor {

namespace {

std::string_view directory_of(const std::string& name) {
  return std::string_view(name).substr(0, entry_offset(name));
}

// A directory entry, known by its directory's identity and its own name in
// it; where the directory's identity cannot be had, by the names as given.
struct entry_key {
  bool known = false;
  file_identity directory;
  std::string directory_text;
  std::string leaf;

  bool operator==(const entry_key& other) const {
    if (leaf != other.leaf) return false;
    return known && other.known ? directory == other.directory
                                : directory_text == other.directory_text;
  }
};

std::string cat_identity(const file_identity& identity) {
  return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

entry_key key_of(file_system& fs, const std::string& name) {
  entry_key key;
  const std::string_view directory = directory_of(name);
  key.directory_text = directory;
  key.leaf = name.substr(directory.size());
  file_status status;
  if (fs.status(directory.empty() ? std::string(".") : key.directory_text, status) == 0 &&
      status.identity != file_identity{}) {
    key.known = true;
    key.directory = status.identity;
  }
  return key;
}

// The same key as one string, for the set of kept backups.
std::string text_of(const entry_key& key) {
  std::string text = key.known ? cat_identity(key.directory) : "?" + key.directory_text;
  text += '/';
  text += key.leaf;
  return text;
}

// Another entry of the same directory.
entry_key same_directory(const entry_key& key, const std::string& name) {
  entry_key other = key;
  other.leaf = name.substr(directory_of(name).size());
  return other;
}

}  // namespace

// One file of the batch, with what its update says and gives kept apart.
struct update_batch::entry {
  entry(const std::string& name, const run_settings& settings, console& target, file_system& fs,
        const thread_budget& threads)
      : given(name),
        initial(settings),
        working(settings),
        messages(target),
        context{messages.sinks(), fs, status, threads},
        update(given, working, context, new_file_flush::deferred) {}

  bool pending() const { return waiting && !update.failed(); }

  std::string given;
  run_settings initial;  // for an update done again
  run_settings working;
  message_record messages;
  exit_status status;
  update_context context;
  file_update update;
  bool located = false;
  // What the batch compares, taken when it was located: the update may be
  // in progress on a worker.
  entry_key name_key;
  entry_key backup_key;
  file_identity identity;
  std::atomic<bool> in_progress{false};
  bool marked = false;     // prepared: its rename waits for the marks' flush
  bool waiting = false;    // its new file waits for the batch's flush
  file_identity created;   // of that new file, where the platform tells
  int directory_sync = -1;  // its directory's flush: not yet, 0 or an error number
  bool with_others = false;  // taken on a worker while others were in progress
  bool threw = false;          // its update ran out of memory on a worker
  std::optional<file_outcome> redone;  // of the update done again on its own
};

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
      flusher_ = std::make_unique<worker_pool>(threads.threads_for(1));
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

void update_batch::stop_workers() {
  if (workers_) workers_->wait_idle();
}

// The status query and the names, and their entries' keys. A name that
// cannot be looked at while other files are in progress may be one that they
// are renaming (the same file spelt otherwise): it is looked at again once
// they have stopped.
std::unique_ptr<update_batch::entry> update_batch::located(const std::string& name,
                                                           const run_settings& working) {
  auto next = std::make_unique<entry>(name, working, con_, fs_, threads_);
  entries_.reserve(entries_.size() + 1);
  // The first file of a batch has no earlier messages to wait for, once
  // the batch before it has been reported.
  if (entries_.empty() && flushing_.empty()) next->messages.go_live();
  next->located = next->update.locate();
  if (!next->located && workers_ && workers_->busy() > 0) {
    workers_->wait_idle();
    next = std::make_unique<entry>(name, working, con_, fs_, threads_);
    next->located = next->update.locate();
  }
  // A file converted on threads of its own goes alone, and its progress
  // line is seen as it goes: the batch before is reported first.
  if (next->located && entries_.empty() && !flushing_.empty() &&
      next->update.recorded().size >= threaded_file_size) {
    end_flush();
    next->messages.go_live();
  }
  if (next->located) {
    next->name_key = key_of(fs_, next->update.name());
    next->backup_key = same_directory(next->name_key, next->update.backup());
    next->identity = next->update.recorded().identity;
  }
  return next;
}

void update_batch::update_alone(const std::string& name, const run_settings& working) {
  finish();
  run_settings copy = working;
  update_context context{con_, fs_, status_, threads_, kept_};
  const file_outcome outcome = update_file(name, copy, context);
  if (tally_) tally_->count(outcome);
  // A backup it kept has no key to be found by: every later file knows it.
  if (context.kept_backups.size() > kept_.size()) {
    kept_ = std::move(context.kept_backups);
    kept_unkeyed_ = true;
  }
}

void update_batch::update(const std::string& name, const run_settings& working) {
  std::unique_ptr<entry> next;
  try {
    next = located(name, working);
  } catch (const std::bad_alloc&) {
    // No room to keep it waiting: the file is updated on its own.
    update_alone(name, working);
    return;
  }
  if (next->located) {
    if (conflicts(*next)) {
      finish();
      next->messages.go_live();
    }
    // A backup an earlier batch kept (-k) is known to this update as kept.
    if (kept_unkeyed_ ||
        (!kept_keys_.empty() && kept_keys_.count(text_of(next->backup_key)) != 0)) {
      next->context.kept_backups = kept_;
    }
    if (waiting_ == 0) started_ = std::chrono::steady_clock::now();
    proceed(*next);
  }
  entries_.push_back(std::move(next));
  // With nothing waiting, what was said goes out at once.
  // Every entry holds its descriptors until the batch ends, waiting or not.
  if (waiting_ == 0) {
    finish();
  } else if (entries_.size() >= most_files_ || bytes_ >= batch_bytes ||
             std::chrono::steady_clock::now() - started_ >= batch_time) {
    hand_over();
  }
}

// The steps before the rename, on a worker where there is one; a big file
// (converted on threads of its own) goes alone.
void update_batch::proceed(entry& e) {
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
  stop_workers();
  up_to_the_flush();
  if (e.marked) {
    ++waiting_;
    bytes_ += size;
  }
}

// The marks of the prepared files on stable storage, with one flush of each
// file system (where the system cannot, a flush of each file); a file whose
// mark cannot be made durable is not begun. Then each goes from its rename
// up to the batch's flush, side by side where it may.
void update_batch::take_to_the_flush(entries& batch) {
  stop_workers();
  bool whole = true;
  for (std::size_t i = 0; i < batch.size() && whole; ++i) {
    entry& e = *batch[i];
    if (!e.marked) continue;
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) {
      seen = batch[j]->marked && batch[j]->identity.device == e.identity.device;
    }
    if (!seen && e.update.held().sync_marks() != 0) whole = false;
  }
  if (!whole) {
    for (auto& e : batch) {
      if (!e->marked) continue;
      if (const int err = e->update.held().sync_contents(); err != 0) {
        e->update.refuse(err);
        e->marked = false;
      }
    }
  }
  auto to_the_flush = [](entry& e) {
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
    entry* target = e.get();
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
    stop_workers();
    to_the_flush(*target);
  }
  stop_workers();
}

// Each waiting file's step, on the workers: the files share no entry, and
// each says what it has to in its own record.
void update_batch::each_waiting_on_workers(entries& batch, void (*step)(entry&)) {
  if (!workers_) {
    each_waiting(batch, step);
    return;
  }
  for (auto& e : batch) {
    if (!e->pending()) continue;
    entry* target = e.get();
    if (!workers_->run([target, step] { step(*target); })) step(*target);
  }
  stop_workers();
}

// The same file, backup or new file as one of this batch or of the one
// being flushed: every entry holds its file and claim until its batch ends,
// so its claim would stop this update, or this one would take the other's
// backup. The entries are compared by their directory's identity, so that a
// name spelt otherwise (./a.vyk, a link to a directory) is the same, and
// the files by identity (hard links). Only what was taken when the entries
// were located is read: the batch being flushed is on another thread.
bool update_batch::conflicts(const entry& next) const {
  const file_identity unknown{};
  for (const entries* batch : {&entries_, &flushing_}) {
    for (const auto& e : *batch) {
      if (!e->located) continue;
      if (e->name_key == next.name_key || e->backup_key == next.backup_key ||
          e->name_key == next.backup_key || e->backup_key == next.name_key) {
        return true;
      }
      if (next.identity != unknown &&
          (next.identity == e->identity ||
           (!e->in_progress.load(std::memory_order_acquire) && next.identity == e->created))) {
        return true;
      }
    }
  }
  return false;
}

void update_batch::each_waiting(entries& batch, void (*step)(entry&)) {
  for (auto& e : batch) {
    if (e->pending()) step(*e);
  }
}

void update_batch::flush(entries& batch) {
  // One flush of each file system that has files of the batch.
  bool whole = true;
  for (std::size_t i = 0; i < batch.size() && whole; ++i) {
    entry& e = *batch[i];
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
  each_waiting(batch, [](entry& e) {
    if (e.update.held().sync_successor() != 0) e.update.fail_write();
  });
  for (auto& e : batch) e->directory_sync = -1;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    entry& e = *batch[i];
    if (!e.pending()) continue;
    const std::string_view directory = directory_of(e.update.name());
    for (std::size_t j = 0; j < i && e.directory_sync < 0; ++j) {
      const entry& done = *batch[j];
      if (done.directory_sync >= 0 && directory_of(done.update.name()) == directory) {
        e.directory_sync = done.directory_sync;
      }
    }
    if (e.directory_sync < 0) e.directory_sync = e.update.held().sync_directory();
    if (e.directory_sync != 0) e.update.fail_close(e.directory_sync);
  }
}

// The flushes, the new files' bits between them, and the deletion of the
// backups or the roll-backs. `on_workers` takes the bits and the deletions
// on the workers; the batch handed over to the flushing thread goes one file
// after another, while the workers take the next batch.
void update_batch::flush_and_conclude(entries& batch, bool on_workers) {
  bool durable = false;  // flushed, completed, flushed again and closed
  if (interrupt_pending()) {
    // Before the flushes: nothing of it is durable yet.
  } else {
    flush(batch);
    if (!interrupt_pending()) {
      auto complete = [](entry& e) { e.update.complete(); };
      on_workers ? each_waiting_on_workers(batch, complete) : each_waiting(batch, complete);
    }
    if (!interrupt_pending()) flush(batch);
    // A failed last close is a failed write: the file goes back while its
    // backup is still there.
    if (!interrupt_pending()) {
      each_waiting(batch, [](entry& e) {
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
  auto conclude = [](entry& e) { e.update.conclude(); };
  on_workers ? each_waiting_on_workers(batch, conclude) : each_waiting(batch, conclude);
}

// Refused before its rename while others were in progress: whatever refused
// it, it is tried again on its own, as one file after another.
bool update_batch::to_do_again(const entry& e) {
  return e.with_others && !e.threw && !e.update.renamed() && e.status.value() != 0;
}

// The batch's messages in argument order, its status, its files closed.
void update_batch::report(entries& batch) {
  for (auto& e : batch) {
    e->messages.play();
    status_.follow(e->status);
    if (tally_) tally_->count(e->redone ? *e->redone : e->update.outcome());
    if (!e->context.kept_backups.empty()) {
      kept_.insert(kept_.end(), e->context.kept_backups.begin(), e->context.kept_backups.end());
      kept_keys_.insert(text_of(e->backup_key));
    }
    if (e->waiting && releases_) releases_->release(e->update.release_held());
  }
  batch.clear();
}

// The batch goes to a thread of its own to be flushed and concluded, and
// the workers go on with the next one; the batch before it is reported
// first. A batch with a file to do again, or with nothing waiting, is
// finished on this thread at once.
void update_batch::hand_over() {
  take_to_the_flush(entries_);
  end_flush();
  bool again = false;
  std::size_t waiting = 0;
  for (const auto& e : entries_) {
    again = again || to_do_again(*e);
    if (e->waiting) ++waiting;
  }
  if (!workers_ || again || waiting == 0 || interrupt_pending()) {
    finish();
    return;
  }
  flushing_.swap(entries_);
  waiting_ = 0;
  bytes_ = 0;
  const bool given = flusher_ && flusher_->run([this] {
    try {
      flush_and_conclude(flushing_, false);
    } catch (const std::bad_alloc&) {
      flusher_threw_ = true;
    }
  });
  if (!given) flush_and_conclude(flushing_, false);
}

// Waits for the batch being flushed, and reports it.
void update_batch::end_flush() {
  if (flusher_) flusher_->wait_idle();
  report(flushing_);
  if (flusher_threw_) {
    flusher_threw_ = false;
    throw std::bad_alloc();
  }
}

void update_batch::finish() {
  take_to_the_flush(entries_);
  end_flush();
  std::size_t waiting = 0;
  for (const auto& e : entries_) {
    if (e->waiting) ++waiting;
  }
  if (waiting > 0) flush_and_conclude(entries_, true);
  bool threw = false;
  for (auto& e : entries_) {
    threw = threw || e->threw;
    if (to_do_again(*e) && !interrupt_pending()) {
      e->update.release_held().reset();  // its claim must not stop it
      e->messages.forget();
      e->status = exit_status{};
      run_settings copy = e->initial;
      e->redone = update_file(e->given, copy, e->context);
    }
  }
  report(entries_);
  waiting_ = 0;
  bytes_ = 0;
  // As the same failure would have one by one.
  if (threw) throw std::bad_alloc();
}

}  // namespace kelvor
