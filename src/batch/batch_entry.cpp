/*
 * Runs one step over a batch's pending files, on workers where possible.
 */
#include "batch/batch_entry.h"

namespace kelvor {

void each_pending(batch_files& batch, worker_pool* workers, void (*step)(batch_entry&)) {
  for (auto& e : batch) {
    if (!e->pending()) continue;
    batch_entry* const target = e.get();
    // When run returns false, the step is done here instead of being lost.
    if (workers == nullptr || !workers->run([target, step] { step(*target); })) step(*target);
  }
  if (workers != nullptr) workers->wait_idle();
}

}  // namespace kelvor
