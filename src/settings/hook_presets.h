// The fixed settings of the version-control hook commands.
//
// Applied after all options are read, so a hook command overrules -l, -c, -s
// and -u wherever they stand; the file loop applies them again to its working
// copy before every file. Only the five conversion settings are touched.
#pragma once

#include "settings/run_settings.h"

namespace kelvor {

// Overwrites what `settings.hook_command` fixes; with `none` changes nothing.
void apply_hook_presets(run_settings& settings) noexcept;

}  // namespace kelvor
