#include "update/file_loop.h"

namespace kelvor {

// Placeholder until the in-place update lands: touches no file.
int run_file_loop(std::span<const std::string>, const run_settings&, console&, file_system&) {
  return 0;
}

}  // namespace kelvor
