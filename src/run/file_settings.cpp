#include "run/file_settings.h"

#include "settings/hook_presets.h"

namespace kelvor {

run_settings working_settings(const run_settings& parsed) {
  run_settings working = parsed;
  apply_hook_presets(working);
  return working;
}

}  // namespace kelvor
