/*
 * Both looks turn a failed status call into the same answer as no regular file: regular false,
 * mark cannot_tell.
 */
#include "platform/half_written.h"

#include "platform/file_system.h"

namespace kelvor {

backup_look look_at_backup(held_file& held, const std::string& backup) {
  file_status status;
  if (held.neighbour_status(backup, status) != 0 || !status.regular) return {};
  // A mark that cannot be read still leaves regular true.
  return {true, held.neighbour_mark(backup)};
}

// Unlike the held look, status follows a link, so a link to a regular file counts.
backup_look look_at_backup(file_system& fs, const std::string& backup) {
  file_status status;
  if (fs.status(backup, status) != 0 || !status.regular) return {};
  return {true, update_mark::cannot_tell};
}

}  // namespace kelvor
