// The one rule by which every mode tells a file that an update has not
// finished (a run killed, or a power cut, in the middle of it): the
// update's refusal and its hint, --check and --diff, the stale-backup rule
// and --recover all ask file_system::unfinished_update, whose answer is
// the platform's own (posix/, windows/; the test fakes give theirs).
//
// Such a file is never clean: only its backup holds the whole old contents.
// Any thread.
#pragma once

#include <string>

#include "platform/file_status.h"
#include "platform/held_file.h"

namespace kelvor {

class file_system;

// What is known of the file under a file's backup name.
struct backup_look {
  bool regular = false;  // a regular file stands there
  update_mark mark = update_mark::cannot_tell;  // its update mark, where it was read
};

// What an update that has not finished leaves of a file.
struct unfinished_signs {
  // The file bears the sign of a new file whose contents are not complete
  // (POSIX: no permission bits at all; Windows: the read-only attribute,
  // which a file made read-only on purpose has too). A live run's new file
  // bears it as well until that run completes it.
  bool incomplete = false;
  bool backup = false;         // a regular file stands under its backup name
  bool marked_backup = false;  // and carries the update mark
  // The update of the file has not finished: its backup is the only whole
  // copy of the old contents.
  bool unfinished() const { return backup && (incomplete || marked_backup); }
  // The file itself is what the unfinished update left incomplete.
  bool half_written() const { return backup && incomplete; }
};

// This platform's answer for a file of status `file` beside `backup`.
unfinished_signs platform_unfinished_signs(const file_status& file, const backup_look& backup);

// The backup `backup` looked at through the directory of `held` (a link not
// followed), its mark read when it is a regular file.
backup_look look_at_backup(held_file& held, const std::string& backup);

// The backup looked at by name, where no file of its directory is held
// (an open refused): its mark cannot be told.
backup_look look_at_backup(file_system& fs, const std::string& backup);

}  // namespace kelvor
