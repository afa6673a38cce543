// The second tries and the fallbacks of a batch, so that its outcome is
// that of the files taken one by one, whatever the workers and the memory
// did meanwhile. On the batch's thread.
//
// - A file refused before its rename while others were in progress on the
//   workers may have been refused because of them (the same file spelt
//   otherwise, a claim they held): once they have ended it is updated
//   again on its own, its first messages and status forgotten.
// - A file the batch has no memory to keep waiting is updated on its own,
//   once the batch in progress has ended, as update_file takes it; it is
//   told of the backups the run has kept (-k), and a backup it keeps is
//   known from then on to every later file of the run.
#pragma once

#include <string>

#include "batch/batch_admission.h"
#include "batch/batch_entry.h"
#include "update/update_file.h"

namespace kelvor {

// Whether the file is to be updated again on its own (the first case).
bool needs_retry_alone(const batch_entry& e);
// Updates it again: its claim let go, its messages and status forgotten.
void retry_alone(batch_entry& e);

// The second case. `context` holds the run's console, file system, status
// and threads; its kept backups are taken from `ledger`, and go back to it.
file_outcome update_outside_the_batch(const std::string& name, const run_settings& working,
                                      update_context context, kept_backup_ledger& ledger);

}  // namespace kelvor
