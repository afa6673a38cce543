#include "update/displaced_copy.h"

#include <cerrno>
#include <vector>

#include "run/backup_name.h"

namespace kelvor {

namespace {

// No permission bit at all: what a new file has until it is complete. A
// file made read-only on purpose keeps its read bits; on Windows no file
// reads so.
bool without_any_bits(const file_status& status) { return status.regular && status.mode == 0; }

// Another name that shares the backup name and is itself half written
// (a.txt beside a.&&&): the file at the backup name may be its only whole
// copy, made by the superuser from a file without bits. Where the
// directory or a sibling cannot be looked at, that cannot be ruled out.
bool half_written_sibling(held_file& held, const std::string& backup) {
  std::vector<std::string> names;
  if (held.directory_names(names) != 0) return true;
  for (const std::string& sibling : names) {
    if (sibling == backup || backup_name(sibling) != backup) continue;
    file_status status;
    const int err = held.neighbour_status(sibling, status);
    if (err == ENOENT) continue;  // gone since the listing
    if (err != 0 || without_any_bits(status)) return true;
  }
  return false;
}

}  // namespace

int remove_displaced_copy(held_file& held, const std::string& backup) {
  file_status at_backup;
  if (held.neighbour_status(backup, at_backup) != 0 || !without_any_bits(at_backup)) {
    return ENOENT;
  }
  // Where the mark cannot be read (a file without bits, opened by anyone
  // but the superuser), none was ever set: only a file that had its bits
  // is marked.
  if (held.neighbour_mark(backup) == update_mark::present) return ENOENT;
  file_status own_backup;
  if (held.neighbour_status(backup_name(backup), own_backup) != ENOENT) return ENOENT;
  if (half_written_sibling(held, backup)) return ENOENT;
  // As before any backup goes: the held file may be an unflushed output,
  // and the rename that put it at its name (an exchange that moved the
  // copy aside) must be durable before the copy goes.
  if (const int err = held.sync_contents(); err != 0) return err;
  if (const int err = held.sync_directory(); err != 0) return err;
  return held.remove_displaced(backup, at_backup.identity);
}

}  // namespace kelvor
