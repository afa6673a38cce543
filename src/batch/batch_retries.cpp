/*
 * Updates a file on its own through update_file, either after a refusal within a batch or in place
 * of the batch.
 */
#include "batch/batch_retries.h"

#include <utility>

namespace kelvor {

bool needs_retry_alone(const batch_entry& e) {
  // A file already renamed is not updated again, whatever its status.
  return e.with_others && !e.threw && !e.update.renamed() && e.status.value() != 0;
}

void retry_alone(batch_entry& e) {
  e.update.release_held().reset();  // its claim must not stop it
  e.messages.forget();
  e.status = exit_status{};
  run_settings copy = e.initial;
  e.redone = update_file(e.given, copy, e.context);
}

file_outcome update_outside_the_batch(const std::string& name, const run_settings& working,
                                      update_context context, kept_backup_ledger& ledger) {
  // The whole list goes in, because learn_unkeyed detects an added backup by its length.
  context.kept_backups = ledger.kept();
  run_settings copy = working;
  const file_outcome outcome = update_file(name, copy, context);
  ledger.learn_unkeyed(std::move(context.kept_backups));
  return outcome;
}

}  // namespace kelvor
