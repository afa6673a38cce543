// The held file of an update on Windows (platform/held_file.h): a handle on
// the file, kept from the open to the end of the update, that carries the
// claim. Internal to src/platform/windows.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/held_file.h"

namespace kelvor::windows {

// Opens `name` for an update: 0, or the error number of the open (2 when
// it is missing, 21 for a directory).
int open_held_file(file_system& fs, const std::string& name, std::unique_ptr<held_file>& out);

}  // namespace kelvor::windows
