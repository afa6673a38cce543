/*
 * Makes a backup's name by cutting a file name into drive, directory, base and extension and
 * joining them again with another extension.
 */
#include "update/backup_name.h"

namespace kelvor {

namespace {
constexpr std::string_view backup_extension = ".&&&";
constexpr std::string_view second_backup_extension = ".&&1";
}  // namespace

name_parts split_name(std::string_view name) {
  name_parts parts;
  if (name.size() >= 2 && name[1] == ':') {
    parts.drive = name.substr(0, 2);
    name.remove_prefix(2);
  }
  if (const auto separator = name.find_last_of("/\\"); separator != std::string_view::npos) {
    parts.directory = name.substr(0, separator + 1);
    name.remove_prefix(separator + 1);
  }
  // The directory is cut off by now, so the dot in "a.b/c" starts no extension; of several dots
  // the last counts.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
    parts.extension = name.substr(dot);
    name = name.substr(0, dot);
  }
  parts.base = name;
  return parts;
}

std::string backup_name(std::string_view name) {
  const name_parts parts = split_name(name);
  // "dir/a.vyk" gives "dir/a.&&&", and "dir/a.&&&" gives "dir/a.&&1", so a backup never bears the
  // name of its own file.
  const std::string_view extension =
      parts.extension == backup_extension ? second_backup_extension : backup_extension;
  std::string backup;
  backup.reserve(name.size() + extension.size());
  backup.append(parts.drive).append(parts.directory).append(parts.base).append(extension);
  return backup;
}

}  // namespace kelvor
