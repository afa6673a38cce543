// The settings one file is converted under: a fresh working copy of the
// parsed settings with the hook presets applied, so a change made for one
// file (the CREATE and REPLACE pre-scan) never reaches the next.
#pragma once

#include "settings/run_settings.h"

namespace kelvor {

run_settings working_settings(const run_settings& parsed);

}  // namespace kelvor
