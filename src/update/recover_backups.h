// --recover: puts back what killed runs left, in one command.
//
// A run killed during an update leaves the old file whole under its backup
// name, and next to it a new file without permission bits (half written),
// or no file at all (killed between the rename and the create), or a
// complete new file whose backup was not deleted yet. Where the file system
// keeps marks, the backup carries the update mark, whose value names the
// file it belongs to. A backup is renamed back over its file, under the
// usual claim (a backup that a live run holds is busy and stays), when
// - its mark names a file that shares the backup name: that file, whatever
//   is left of it; or else
// - exactly one file that shares the backup name is half written.
// Where two such files remain and nothing tells which one the backup
// belongs to, or a mark names no file, nothing is renamed and the message
// says why. A backup that no sign points to (one kept with -k) stays, and
// one is never put over a file of another owner (error 13): in a directory
// that others may write, a planted backup and mark must not replace a
// file of the run's choosing.
//
// No argument stands for the whole tree below the current directory. Each
// argument is a file (its backup, where one tells it is the file's, goes
// back; a link is followed as the update follows it) or a directory: its
// backups (names ending in ".&&&" or ".&&1"), and with `recursive` those
// of the whole tree below it, walked as the update walks trees (hidden
// directories and links passed over; --include and --exclude do not
// apply). Messages: "Renamed file %s back to %s" for each file put back,
// and the update's texts for failures, whose error numbers the status
// keeps as the update's does; a run that found nothing to put back or
// report says "Nothing to recover" (and, when a directory named without
// `recursive` had directories below it, that they were not looked at),
// unless `quiet`.
#pragma once

#include <span>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"

namespace kelvor {

int recover_listed_files(std::span<const std::string> arguments, bool recursive, console& con,
                         file_system& fs, bool quiet = false);

}  // namespace kelvor
