// The file loop: updates every file argument in place, in command-line order,
// and yields the process's exit status.
#pragma once

#include <span>
#include <string>

#include "front/run_settings.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace kelvor {

// `arguments` holds the program name first. `parsed` is the record the front
// end left, hook presets applied. Returns the exit status of the run.
int run_file_loop(std::span<const std::string> arguments, const run_settings& parsed,
                  console& con, file_system& fs);

}  // namespace kelvor
