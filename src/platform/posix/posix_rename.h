// Renames between two entries of one directory that never replace what is
// at the target, and the exchange of two entries, each with the fallback
// of file systems that lack the system's own call. Internal to
// src/platform/posix.
#pragma once

namespace kelvor::posix {

// Renames `from` to `to` in the directory of `dir_fd`; 17 when `to`
// exists. Without a rename that never replaces, a new link and the old
// name's removal (the link fails when `to` exists); without links (FAT)
// only a look just before a plain rename.
int rename_without_replacing(int dir_fd, const char* from, const char* to);

// Exchanges `a` and `b` in one step. EINVAL or ENOSYS where the file system
// cannot; ENOENT when either is missing.
int exchange_names(int dir_fd, const char* a, const char* b);


}  // namespace kelvor::posix
