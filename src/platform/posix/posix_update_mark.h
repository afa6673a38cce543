// The update mark on POSIX (held_file::set_update_mark): a user extended
// attribute of the file, whose value is the entry the file had when it was
// marked. Any writer of the file may set it; no one else needs to read it.
// Every call takes an open descriptor of the file. Internal to
// src/platform/posix; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/held_file.h"

namespace kelvor::posix {

inline constexpr const char* update_mark_name = "user.kelvor.updating";

// Sets the mark to `owner`, or takes it away (0 also when there was none).
int set_mark(int fd, std::string_view owner);
int clear_mark(int fd);

update_mark mark_of(int fd);

// The mark's value: 0, ENODATA when there is none, or the error number. A
// value too long for an entry is a mark all the same, naming none ("").
int mark_owner_of(int fd, std::string& owner);

}  // namespace kelvor::posix
