/*
 * Builds the name a file's backup gets and tests names read back later. backup_name() lets
 * split_name() cut the name into four parts, swaps the extension and joins them again. The two
 * checks look at the text alone and never touch the disk.
 */
#include "run/backup_name.h"

#include <algorithm>

#include "platform/directory_listing.h"

namespace kelvor {

namespace {
constexpr std::string_view backup_extension = ".&&&";
constexpr std::string_view second_backup_extension = ".&&1";
}  // namespace

name_parts split_name(std::string_view name, lead_byte_test is_lead) {
  name_parts parts;
  if (name.size() >= 2 && name[1] == ':' && !is_lead(static_cast<unsigned char>(name[0]))) {
    parts.drive = name.substr(0, 2);
    name.remove_prefix(2);
  }
  // One pass from the front, so the byte after a lead byte is skipped with it.
  std::size_t base_start = 0;
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '/' || byte == '\\') {
      base_start = i + 1;
      dot = std::string_view::npos;  // a '.' inside the directory does not count
    } else if (byte == '.') {
      dot = i;
    } else if (is_lead(byte)) {
      ++i;
    }
  }
  parts.directory = name.substr(0, base_start);
  name.remove_prefix(base_start);
  if (dot != std::string_view::npos) {
    // The index counted from the directory's start and must now count from the base name:
    // "c:a.b\f.txt" gives base_start 4 and dot 5, so 1, base "f" and extension ".txt".
    dot -= base_start;
    parts.extension = name.substr(dot);
    name = name.substr(0, dot);
  }
  parts.base = name;
  return parts;
}

std::string backup_name(std::string_view name, lead_byte_test is_lead) {
  const name_parts parts = split_name(name, is_lead);
  // A name already ending in ".&&&" needs the other extension, or the backup would be the file
  // itself.
  const std::string_view extension =
      parts.extension == backup_extension ? second_backup_extension : backup_extension;
  std::string backup;
  backup.reserve(name.size() + extension.size());
  backup.append(parts.drive).append(parts.directory).append(parts.base).append(extension);
  return backup;
}

bool may_be_backup(std::string_view name) noexcept {
  return name.ends_with(backup_extension) || name.ends_with(second_backup_extension);
}

// Bytes are tested singly, so a double-byte character whose second byte equals a separator is
// refused too.
bool bare_entry(std::string_view owner) noexcept {
  return !owner.empty() && owner != "." && owner != ".." &&
         std::ranges::none_of(owner, [](char c) { return c == '\0' || is_path_separator(c); });
}

}  // namespace kelvor
