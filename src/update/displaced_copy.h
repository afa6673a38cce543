// A new file that an exchange moved aside to the backup name, left there
// by a cut before its deletion was durable (a roll-back, a put-back or a
// recovery by exchange): it has no permission bits at all, so it is no
// whole copy of anything (a new file gets its bits only once its bytes are
// on stable storage), while the file it was made from is whole under its
// own name. Such a file stands in the way of every later update as a
// stale backup that cannot be deleted; the update and the recovery delete
// it, and nothing else:
// - not when it carries the update mark (it is some run's old file),
// - not when a file stands at its own backup name (it is a file being
//   updated itself, or stranded by a killed run: a.&&& beside a.&&1),
// - not when another name that shares the backup name has no bits itself
//   (a.txt half written beside it: it may be that file's only copy),
// - only while the name still leads to the file looked at.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace kelvor {

// `held` is a whole file of the backup's directory, held and claimed, whose
// backup name is `backup`. 0 when a displaced copy was deleted, ENOENT when
// there is none at `backup`, or the error number of the failed deletion.
int remove_displaced_copy(held_file& held, const std::string& backup);

}  // namespace kelvor
