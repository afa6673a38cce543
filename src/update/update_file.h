// The in-place update of one named file.
//
// The file is renamed to its backup name, converted from the backup back to
// its own name, and the backup is deleted (or kept with -k). Every failure
// after the rename puts the old file back by renaming the backup over the
// name. Whatever happens, the file afterwards holds its exact old contents
// or its exact converted contents, or (when even the rename back fails) the
// old contents wait under the backup name and the message names both.
//
// A name that is a symbolic link is followed to its target; the target is
// updated, with its backup beside it, and the link stays a link. From then
// on the file is held open and claimed: it is read, converted and its
// successor given its metadata through descriptors, never by looking a
// name up again, and no other run updates it or takes its backup meanwhile
// (that run stops with "Cannot update file %s: %s" and busy_error). A stale
// backup is not deleted while another run holds it, when an earlier file of
// this run kept it, or when a sibling that shares its name has no
// permission bits at all (a killed run's half-written file, whose only
// whole copy it is); the latter two stop with error 17.
//
// A termination signal (interrupt_pending) fails the file at the next buffer
// boundary and rolls it back; a signal that comes before the rename leaves
// the file untouched, and one that comes once the new file is complete and
// durable leaves it converted. Ending the run is the caller's business. An
// allocation that fails after the rename rolls the file back too.
//
// Without -k, a file whose converted bytes are its old bytes is not
// replaced: the old file is put back over the new one (no flush needed).
#pragma once

#include <string>
#include <vector>

#include "settings/run_settings.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "update/exit_status.h"

namespace kelvor {

struct update_context {
  console& con;
  file_system& fs;
  exit_status& status;
  std::vector<file_identity> kept_backups = {};  // backups this run kept (-k)
};

// `working` is the working copy of the settings for this file; for the hook
// commands CREATE and REPLACE the pre-scan may change it.
void update_file(const std::string& name, run_settings& working, update_context& context);

}  // namespace kelvor
