// Whether a file that a run reads on its own, without being told its name
// (the settings file found above the working directory), can have been
// written by someone the process's user does not trust, as git refuses a
// repository that belongs to someone else.
#pragma once

#include "platform/file_status.h"

namespace kelvor {

enum class file_trust {
  trusted,           // the process's user's or the superuser's, written by no one else
  other_owner,       // another user's
  others_may_write,  // its group or other users may write it
};

// The trust of a file, or of the directory that holds it (`directory`): a
// directory that others may write but whose sticky bit lets nobody else
// rename or delete the entries of its owners is trusted, and so is a write
// bit of the owner's private group (its own primary group, named after
// it, with no other member), which systems with umask 002 set on every
// file. Every file is
// trusted where the platform keeps no owners or permission bits that tell
// (Windows). Any thread.
file_trust trust_of(const file_status& status, bool directory);

// Whether `file`, found in `directory`, is another user's in a directory
// that others may write but whose sticky bit keeps each entry its owner's
// (/tmp): no settings of this user's, and passed over, so that nobody can
// stop the runs of others below such a directory with a file there.
bool left_by_another_user(const file_status& file, const file_status& directory);

}  // namespace kelvor
