// One file of a batch (batch/update_batch.h): its update taken one step at
// a time, what it says and gives kept apart until the batch reports it,
// and what the batch compares it by.
//
// Threads: the batch's thread makes an entry, reads it and reports it. A
// step given to a worker (each_pending, or the steps up to the flush while
// `in_progress`) is the only one to touch the update, messages, status and
// the flags it sets, until the batch has waited for the workers. The keys
// and identity are written once, before any step of the file goes to a
// worker, and are read on the batch's thread only.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/message_record.h"
#include "platform/console.h"
#include "platform/entry_name.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"
#include "run/exit_status.h"
#include "run/run_tally.h"
#include "run/thread_budget.h"
#include "settings/run_settings.h"
#include "update/update_file.h"

namespace kelvor {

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

struct batch_entry {
  batch_entry(const std::string& name, const run_settings& settings, console& target,
              file_system& fs, const thread_budget& threads)
      : given(name),
        initial(settings),
        working(settings),
        messages(target),
        context{messages.sinks(), fs, status, threads},
        update(given, working, context, new_file_flush::deferred) {}
  batch_entry(const batch_entry&) = delete;
  batch_entry& operator=(const batch_entry&) = delete;

  // Its new file waits for the batch's flush, and nothing has failed.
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

// The files of one batch, in argument order.
using batch_files = std::vector<std::unique_ptr<batch_entry>>;

// The directory part of a name, '/' included.
inline std::string_view directory_of(const std::string& name) {
  return std::string_view(name).substr(0, entry_offset(name));
}

// Each pending file's step: on the workers when given (the files share no
// entry, and each says what it has to in its own record), else one after
// another on this thread. Returns once every step has ended.
void each_pending(batch_files& batch, worker_pool* workers, void (*step)(batch_entry&));

}  // namespace kelvor
