#include "platform/half_written.h"

namespace kelvor {

// No mark is kept here: a new file is read-only until it is complete, and
// that is the only sign a killed run leaves.
unfinished_signs platform_unfinished_signs(const file_status& file, const backup_look& backup) {
  if (!file.regular) return {};
  return {read_only_for_everyone(file.mode), backup.regular, false};
}

}  // namespace kelvor
