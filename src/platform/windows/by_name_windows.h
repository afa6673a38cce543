// The steps of the Windows held file that go by name, as Windows has no
// calls relative to a directory handle: the access test, a deletion and the
// two renames. Each gives 0 or an error number. Internal to
// src/platform/windows, for held_file_windows.cpp alone: an update reaches
// them only through its held file, which checks before each step that the
// name still leads to the file it holds.
#pragma once

#include <string>

#include "platform/file_status.h"

namespace kelvor::windows {

// Fails with 2 when the name does not exist, and with 13 for a read-only
// file: both needs of an update include writing, and the read-only
// attribute refuses it to every user.
int access_test(const std::string& name, access_need need);

int remove_file(const std::string& name);

// Renames `from` to `to`; fails with 17 when `to` exists.
int rename_file(const std::string& from, const std::string& to);

// Renames `from` over `to` in one step, replacing `to` when it exists.
int replace_file(const std::string& from, const std::string& to);

}  // namespace kelvor::windows
