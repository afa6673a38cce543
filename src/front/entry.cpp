#include "front/entry.h"

#include "update/file_loop.h"

namespace kelvor {

// Placeholder until the option parser lands.
int run_tool(std::span<const std::string> arguments, console& con, file_system& fs) {
  return run_file_loop(arguments, run_settings{}, con, fs);
}

}  // namespace kelvor
