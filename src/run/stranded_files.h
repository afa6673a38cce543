// Files whose only copy is their marked backup: a run killed between the
// rename to the backup name and the creation of the new file leaves no file
// under the name at all, only the backup with the update mark, whose value
// names the file. A walk over the tree would never meet such a file; the
// loops that walk (--check, --diff, a tree update) ask here for each
// directory, so that it is reported and fails the run.
//
// Where the file system keeps no marks (Windows), a backup alone tells
// nothing, and nothing is found. The run's thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/file_system.h"
#include "run/tree_walk.h"

namespace kelvor {

struct stranded_file {
  std::string name;    // the missing file, named as the walk names files
  std::string backup;  // its marked backup, named so too
};

// The files of the directory `path` (at `relative` from the walk's start;
// its `entries`, as the walk listed them)
// that are missing while a backup among the entries carries the update mark
// naming them, and that the walk would take by `rules`.
std::vector<stranded_file> find_stranded_files(file_system& fs, const std::string& path,
                                               std::string_view relative,
                                               std::span<const directory_entry> entries,
                                               const walk_rules& rules);

// The backup of `name`, when `name` is missing and its backup carries the
// update mark naming it; empty otherwise.
std::string marked_backup_of_missing(file_system& fs, const std::string& name);

}  // namespace kelvor
