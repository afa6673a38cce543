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
// updated, with its backup beside it, and the link stays a link.
//
// A termination signal (interrupt_pending) fails the file at the next buffer
// boundary and rolls it back; a signal that comes before the rename leaves
// the file untouched. Ending the run is the caller's business.
#pragma once

#include <string>

#include "settings/run_settings.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "update/exit_status.h"

namespace kelvor {

struct update_context {
  console& con;
  file_system& fs;
  exit_status& status;
};

// `working` is the working copy of the settings for this file; for the hook
// commands CREATE and REPLACE the pre-scan may change it.
void update_file(const std::string& name, run_settings& working, update_context& context);

}  // namespace kelvor
