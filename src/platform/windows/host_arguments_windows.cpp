#include <windows.h>

#include <new>

#include "platform/host_arguments.h"
#include "platform/windows/directory_search_windows.h"

namespace kelvor {

namespace {

// The full path of the running executable, of any length.
std::string executable_path() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // cut off: try a larger buffer
  }
}

}  // namespace

// argv is not used: the C runtime has split the line by rules of its own
// version.
std::optional<host_arguments> read_host_arguments(int, char**) {
  try {
    host_arguments host;
    host.raw = true;
    host.executable_path = executable_path();
    const char* line = ::GetCommandLineA();
    if (line != nullptr) host.command_line = line;
    return host;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

directory_search* native_directory_search() { return &windows::native_directory_search(); }

}  // namespace kelvor
