#include "run/stranded_files.h"

#include <algorithm>
#include <memory>
#include <new>

#include "run/backup_name.h"

namespace kelvor {

namespace {

// The entry the update mark of `backup` names, when it is one whose backup
// `backup` is; empty when there is no mark or it names none. The backup is
// only read: its open takes no claim and changes nothing. Where files are
// opened by name only (ENOSYS), no mark is read.
std::string mark_owner_of(file_system& fs, const std::string& backup) {
  std::unique_ptr<held_file> held;
  const int err = fs.open_for_reading(backup, held);
  std::string owner;
  file_status status;
  if (err != 0 || held->status(status) != 0 || !status.regular ||
      held->mark_owner(owner) != 0 || !bare_entry(owner)) {
    return {};
  }
  const name_parts parts = split_name(backup);
  std::string named = parts.drive + parts.directory + owner;
  return backup_name(named) == backup ? owner : std::string();
}

}  // namespace

std::vector<stranded_file> find_stranded_files(file_system& fs, const std::string& path,
                                               std::string_view relative,
                                               std::span<const directory_entry> entries,
                                               const walk_rules& rules) {
  std::vector<stranded_file> found;
  const bool fold_case = fs.names_fold_case();
  const char separator = fs.path_separator();
  try {
    for (const directory_entry& entry : entries) {
      if (entry.kind != entry_kind::regular || !may_be_backup(entry.name)) continue;
      std::string backup = joined_path(path, entry.name, separator);
      const std::string owner = mark_owner_of(fs, backup);
      if (owner.empty() || !walk_takes(rules, relative, owner, fold_case, separator)) continue;
      const bool listed = std::ranges::any_of(entries, [&](const directory_entry& other) {
        return fs.same_entry_name(other.name, owner);
      });
      if (!listed) found.push_back({joined_path(path, owner, separator), std::move(backup)});
    }
  } catch (const std::bad_alloc&) {
    // Without memory for the names the walk goes on; its own files are
    // still checked or updated one by one.
  }
  return found;
}

std::string marked_backup_of_missing(file_system& fs, const std::string& name) {
  try {
    file_status status;
    if (fs.status(name, status) != ENOENT) return {};
    const std::string backup = backup_name(name);
    const std::string owner = mark_owner_of(fs, backup);
    if (owner.empty()) return {};
    const name_parts parts = split_name(name);
    return fs.same_entry_name(parts.base + parts.extension, owner) ? backup : std::string();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace kelvor
