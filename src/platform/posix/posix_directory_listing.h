// The POSIX directory listing (platform/directory_listing.h) of a directory
// already open: the one listing of the POSIX code, for the walk and for a
// held file's directory. Internal to src/platform/posix; any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/directory_listing.h"

namespace kelvor::posix {

// Appends the entries of the directory open as `dir_fd`, from its start;
// the descriptor stays the caller's. 0 or the error number.
int list_directory_at(int dir_fd, std::vector<directory_entry>& out);

// The directory `path` held open for a walk (file_system::open_directory):
// each subdirectory is opened relative to its descriptor, O_NOFOLLOW.
int open_held_directory(const std::string& path, bool follow_link,
                        std::unique_ptr<held_directory>& out);

}  // namespace kelvor::posix
