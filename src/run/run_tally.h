// The counts of a run over files: how many were changed (updated, or with
// --check and --diff would change), left unchanged, and failed. The loops
// count each file's outcome in argument order; the run's one summary line
// is made from the counts here.
//
// A name passed over without a word (a directory, for instance) counts in
// none of them, as it is no file of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kelvor {

enum class file_outcome {
  passed_over,  // not a regular file: nothing said, nothing done
  changed,      // updated, or found to need a change
  unchanged,    // already in the layout
  failed,       // a failure was reported for it
};

enum class tally_wording {
  updated,       // "3 files updated, ..."
  would_change,  // "3 files would change, ..."
};

struct run_tally {
  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t failed = 0;
  // The run ended before its last file (its listing could not be written):
  // the counts are no account of it.
  bool cut_short = false;
  // When given, bumped for each file counted, for a thread that shows
  // progress (run/progress_line.h).
  std::atomic<std::uint64_t>* files_counted = nullptr;

  void count(file_outcome outcome) noexcept {
    switch (outcome) {
      case file_outcome::passed_over: return;
      case file_outcome::changed: ++changed; break;
      case file_outcome::unchanged: ++unchanged; break;
      case file_outcome::failed: ++failed; break;
    }
    if (files_counted != nullptr) files_counted->fetch_add(1, std::memory_order_relaxed);
  }
};

// "1 file updated, 5 unchanged, 0 failed\n", or with `would_change`
// "3 files would change, 5 unchanged, 0 failed\n".
std::string summary_line(const run_tally& tally, tally_wording wording);

}  // namespace kelvor
