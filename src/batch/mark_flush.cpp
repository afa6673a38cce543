/*
 * Narrows the batch's marked flags to the files that may be renamed, syncing per device first and
 * per file only after a failure.
 */
#include "batch/mark_flush.h"

namespace kelvor {

void flush_marks(batch_files& batch) {
  bool whole = true;
  for (std::size_t i = 0; i < batch.size() && whole; ++i) {
    batch_entry& e = *batch[i];
    if (!e.marked) continue;
    // Marked entries on devices A, A, B sync at 0 and 2; an unmarked earlier entry synced nothing,
    // so it doesn't count.
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) {
      seen = batch[j]->marked && batch[j]->identity.device == e.identity.device;
    }
    if (!seen && e.update.held().sync_marks() != 0) whole = false;
  }
  if (whole) return;
  for (auto& e : batch) {
    if (!e->marked) continue;
    if (const int err = e->update.held().sync_contents(); err != 0) {
      e->update.refuse(err);
      e->marked = false;
    }
  }
}

}  // namespace kelvor
