/*
 * Copies argv, index 0 included, into owned strings; failed allocation gives nullopt.
 */
#include <new>

#include "platform/process_arguments.h"

namespace kelvor {

std::optional<std::vector<std::string>> process_arguments(int argc, char** argv) {
  try {
    std::vector<std::string> arguments;
    // A negative argc cast to size_t would ask for an enormous reserve.
    arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace kelvor
