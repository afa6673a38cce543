#include "platform/half_written.h"

namespace kelvor {

// A new file has no permission bits until it is complete and durable, and
// the old file's backup carries the update mark until the update has ended.
unfinished_signs platform_unfinished_signs(const file_status& file, const backup_look& backup) {
  if (!file.regular) return {};
  return {file.mode == 0, backup.regular, backup.regular && backup.mark == update_mark::present};
}

}  // namespace kelvor
