/*
 * Gathers every argv entry from index 0 into host.split, reports exhausted memory as an empty
 * optional, and offers a null directory search.
 */
#include <new>

#include "platform/host_arguments.h"

namespace kelvor {

std::optional<host_arguments> read_host_arguments(int argc, char** argv) {
  try {
    host_arguments host;
    host.split.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) host.split.emplace_back(argv[i]);
    return host;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

directory_search* native_directory_search() { return nullptr; }

}  // namespace kelvor
