// The settings file a run reads without being told: the nearest ".kelvor"
// from the working directory upwards, the working directory's own first.
// The search stops after the root of the repository it is in (a directory
// that holds ".git", as a directory or a file) or of the file system, so a
// repository never takes the settings of the directories around it.
//
// A file found is read only when no one but the process's user and the
// superuser can have written it or its directory: a file or directory that
// belongs to another user, or that its group or other users may write (a
// directory with the sticky bit excepted), is refused with the reason and
// the way to read it all the same (--settings=FILE) or to read none
// (--no-settings), as git refuses a repository that belongs to someone
// else. A link on the way lends no rights (platform/file_system.h). A
// refused file, or one that cannot be read or holds a bad word, ends the
// run with status 1 before anything else is read or touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/file_system.h"

namespace kelvor {

inline constexpr std::string_view found_settings_name = ".kelvor";

struct found_settings {
  std::string name;  // the full name of the file read; empty when none was found
  std::vector<std::string> words;
};

// The settings found from `start` (a full directory name) upwards; an empty
// optional when a file was found that cannot be used, once told on `err`.
// Nothing found, or a directory that cannot be looked into, is no failure
// and tells nothing. The run's thread.
std::optional<found_settings> find_settings(const std::string& start, file_system& fs,
                                            text_sink& err);

// Cuts the full directory name `directory` to the directory that holds it
// ("/a/b" to "/a", "/a" to "/", C:\a to C:\ on Windows); false at a root.
// '/' and `separator` both separate.
bool to_parent_directory(std::string& directory, char separator);

}  // namespace kelvor
