#include <windows.h>

#include <new>

#include "front/argument_list.h"
#include "platform/code_page.h"
#include "platform/process_arguments.h"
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

// The C runtime has split the command line into argv by rules of its own
// version; the tool splits and expands the raw line itself, so it behaves
// the same whichever runtime it is linked with.
std::optional<std::vector<std::string>> process_arguments(int, char**) {
  std::string program;
  try {
    program = executable_path();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const char* line = ::GetCommandLineA();
  return build_argument_list(line != nullptr ? std::string_view(line) : std::string_view(),
                             program, windows::native_directory_search(), is_dbcs_lead_byte);
}

}  // namespace kelvor
