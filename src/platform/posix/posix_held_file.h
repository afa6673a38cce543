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

// What of the old owner and group a new file has.
enum class ownership_carried { both, owner_only, neither };

// Gives the file behind `fd` the owner and group of `replaced` where the
// process may, and tells what it has afterwards.
ownership_carried carry_ownership(int fd, const file_status& replaced);

// The read, write and execute bits (0777) of a new file that replaces one
// with `old_bits`, never wider than before for anyone. Without the old
// group, its members get only what the old other bits also granted (g & o)
// and the other bits stay; without the old owner, only the owner's bits.
mode_t successor_bits(mode_t old_bits, ownership_carried carried);

int open_held_file(const std::string& name, access_need need, std::unique_ptr<held_file>& out);

}  // namespace kelvor::posix
