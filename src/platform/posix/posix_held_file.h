// The POSIX held file: a file open for its update together with a
// descriptor of its directory, so that every later step names only entries
// of that one directory (openat, renameat2, unlinkat) and reads, claims and
// completes the file through its own descriptor. Internal to
// src/platform/posix.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace kelvor::posix {

void to_file_status(const struct stat& st, file_status& out);

int open_held_file(const std::string& name, access_need need, std::unique_ptr<held_file>& out);

}  // namespace kelvor::posix
