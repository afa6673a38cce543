// The tool's run: the settings file named or found (front/settings_search.h),
// options, usage text and settings report, then the file loop.
#pragma once

#include <span>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"

namespace kelvor {

// `arguments` holds the program name first, as the start-up built it.
// Returns the process's exit status.
int run_tool(std::span<const std::string> arguments, console& con, file_system& fs);

}  // namespace kelvor
