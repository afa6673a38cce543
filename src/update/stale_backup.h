// The stale-backup policy: before a file is renamed to its backup name, a
// file already under that name is deleted only when it can be written and
// no one needs it:
// - not while another run holds it (busy_error),
// - not when an earlier file of this run kept it (-k: error 17),
// - not when it is the only whole copy that a killed run left: its update
//   mark tells, or (where no mark is kept) a sibling that shares the backup
//   name and is not complete yet (error 17).
// A read-only one stops the update (error 13), unless it is a new file
// that an exchange moved aside (update/displaced_copy.h), which goes. The file to be updated is
// flushed before the backup goes: it may be a -k run's unflushed output.
#pragma once

#include <span>
#include <string>

#include "platform/file_system.h"

namespace kelvor {

struct stale_backup_end {
  int error = 0;  // 0: no backup stands in the way any more
  // Whether the update cannot begin ("Cannot update file"): nothing is known
  // of the backup. Else a non-zero error is the deletion's ("Error deleting
  // old file").
  bool refused = false;
  // The file whose only whole copy a killed run left the backup as (its
  // full name), where a sign tells: the one its mark names, or the sibling
  // that is half written beside it. Empty otherwise.
  std::string needed_by;
};

// `held` is the file `name`, held and claimed, `own` its status; `backup`
// its backup name; `kept` the identities of the backups this run kept.
// Whether a killed run left the backup as the only whole copy is the rule
// of platform/half_written.h, asked of every file that shares it.
stale_backup_end remove_stale_backup(file_system& fs, held_file& held, const file_status& own,
                                     const std::string& name, const std::string& backup,
                                     std::span<const file_identity> kept);

}  // namespace kelvor
