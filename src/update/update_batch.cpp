#include "update/update_batch.h"

#include <new>
#include <string_view>

#include "platform/interrupt.h"
#include "update/message_record.h"
#include "update/update_file.h"

namespace kelvor {

namespace {

std::string_view directory_of(const std::string& name) {
  const auto slash = name.rfind('/');
  return std::string_view(name).substr(0, slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

// One file of the batch, with what its update says and gives kept apart.
struct update_batch::entry {
  entry(const std::string& name, const run_settings& settings, console& target, file_system& fs)
      : given(name),
        working(settings),
        messages(target),
        context{messages.sinks(), fs, status},
        update(given, working, context) {}

  bool pending() const { return waiting && !update.failed(); }

  std::string given;
  run_settings working;
  message_record messages;
  exit_status status;
  update_context context;
  deferred_update update;
  bool waiting = false;    // its new file waits for the batch's flush
  file_identity created;   // of that new file, where the platform tells
  int directory_sync = -1;  // its directory's flush: not yet, 0 or an error number
};

update_batch::update_batch(console& con, file_system& fs, exit_status& status)
    : con_(con), fs_(fs), status_(status), most_files_(fs.files_per_flush()) {
  if (fs.releases_on_any_thread()) {
    try {
      releases_ = std::make_unique<release_queue>(release_queue::default_threads, most_files_);
    } catch (const std::bad_alloc&) {
      // Let go here and now, then.
    }
  }
}

update_batch::~update_batch() { finish(); }

void update_batch::update(const std::string& name, const run_settings& working) {
  std::unique_ptr<entry> next;
  try {
    next = std::make_unique<entry>(name, working, con_, fs_);
    entries_.reserve(entries_.size() + 1);
  } catch (const std::bad_alloc&) {
    // No room to keep it waiting: the file is updated on its own.
    finish();
    run_settings copy = working;
    update_context context{con_, fs_, status_};
    update_file(name, copy, context);
    return;
  }
  // The first file of a batch has no earlier messages to wait for.
  if (entries_.empty()) next->messages.go_live();
  if (next->update.locate()) {
    if (conflicts(*next)) {
      finish();
      next->messages.go_live();
    }
    if (waiting_ == 0) started_ = std::chrono::steady_clock::now();
    next->waiting = next->update.proceed();
    if (next->waiting) {
      file_status created;
      if (next->update.held().successor_status(created) == 0) next->created = created.identity;
      ++waiting_;
      bytes_ += next->update.recorded().size;
    }
  }
  entries_.push_back(std::move(next));
  // With nothing waiting, what was said goes out at once.
  // Every entry holds its descriptors until the batch ends, waiting or not.
  if (waiting_ == 0 || entries_.size() >= most_files_ || bytes_ >= batch_bytes ||
      (waiting_ > 0 && std::chrono::steady_clock::now() - started_ >= batch_time)) {
    finish();
  }
}

// The same file, backup or new file as one of the batch: every entry holds
// its file and claim until the batch ends, so its claim would stop this
// update, or this one would take the other's backup.
bool update_batch::conflicts(const entry& next) const {
  const deferred_update& b = next.update;
  const file_identity unknown{};
  for (const auto& e : entries_) {
    const deferred_update& a = e->update;
    if (a.name() == b.name() || a.backup() == b.backup() || a.name() == b.backup() ||
        a.backup() == b.name()) {
      return true;
    }
    // The same names spelt otherwise (./a.vyk), or links to them.
    const file_identity& identity = b.recorded().identity;
    if (identity != unknown && (identity == a.recorded().identity || identity == e->created)) {
      return true;
    }
  }
  return false;
}

void update_batch::each_waiting(void (*step)(entry&)) {
  for (auto& e : entries_) {
    if (e->pending()) step(*e);
  }
}

void update_batch::flush() {
  // One flush of each file system that has files of the batch.
  bool whole = true;
  for (std::size_t i = 0; i < entries_.size() && whole; ++i) {
    entry& e = *entries_[i];
    if (!e.pending()) continue;
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) {
      seen = entries_[j]->pending() &&
             entries_[j]->update.recorded().identity.device == e.update.recorded().identity.device;
    }
    if (!seen && e.update.held().sync_file_system() != 0) whole = false;
  }
  if (whole) return;
  // Each file on its own, so that a failure tells which file it was; then
  // each directory once.
  each_waiting([](entry& e) {
    if (e.update.held().sync_successor() != 0) e.update.fail_write();
  });
  for (auto& e : entries_) e->directory_sync = -1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    entry& e = *entries_[i];
    if (!e.pending()) continue;
    const std::string_view directory = directory_of(e.update.name());
    for (std::size_t j = 0; j < i && e.directory_sync < 0; ++j) {
      const entry& done = *entries_[j];
      if (done.directory_sync >= 0 && directory_of(done.update.name()) == directory) {
        e.directory_sync = done.directory_sync;
      }
    }
    if (e.directory_sync < 0) e.directory_sync = e.update.held().sync_directory();
    if (e.directory_sync != 0) e.update.fail_close(e.directory_sync);
  }
}

void update_batch::finish() {
  if (waiting_ > 0) {
    if (!interrupt_pending()) flush();
    if (!interrupt_pending()) each_waiting([](entry& e) { e.update.complete(); });
    if (!interrupt_pending()) flush();
    // From here on the new files are durable: a signal only ends the run.
    const bool undo = interrupt_pending();
    for (auto& e : entries_) {
      if (!e->waiting) continue;
      if (undo) e->update.fail();
      e->update.conclude();
    }
  }
  for (auto& e : entries_) {
    e->messages.play();
    status_.follow(e->status);
    if (e->waiting && releases_) releases_->release(e->update.release_held());
  }
  entries_.clear();
  waiting_ = 0;
  bytes_ = 0;
}

}  // namespace kelvor
