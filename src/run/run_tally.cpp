/*
 * Puts the three counts into one line of text; only the changed count picks between "file" and
 * "files", so 0 gives "0 files".
 */
#include "run/run_tally.h"

namespace kelvor {

std::string summary_line(const run_tally& tally, tally_wording wording) {
  std::string line = std::to_string(tally.changed);
  line += tally.changed == 1 ? " file " : " files ";
  line += wording == tally_wording::updated ? "updated, " : "would change, ";
  line += std::to_string(tally.unchanged);
  line += " unchanged, ";
  line += std::to_string(tally.failed);
  line += " failed\n";
  return line;
}

}  // namespace kelvor
