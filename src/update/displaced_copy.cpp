#include "update/displaced_copy.h"

#include <cerrno>

#include "run/backup_name.h"

namespace kelvor {

namespace {

// No permission bit at all: what a new file has until it is complete. A
// file made read-only on purpose keeps its read bits; on Windows no file
// reads so.
bool without_any_bits(const file_status& status) { return status.regular && status.mode == 0; }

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
  // As before any backup goes: the held file may be an unflushed output.
  if (const int err = held.sync_contents(); err != 0) return err;
  return held.remove_displaced(backup, at_backup.identity);
}

}  // namespace kelvor
