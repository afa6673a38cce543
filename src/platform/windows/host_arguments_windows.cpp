#include <windows.h>

#include <new>
#include <string>

#include "platform/host_arguments.h"
#include "platform/windows/directory_search_windows.h"
#include "platform/windows/sort_weight_windows.h"
#include "platform/windows/wide_names.h"

namespace kelvor {

namespace {

// The full path of the running executable, of any length.
std::string executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return windows::from_wide(path);
    }
    path.resize(path.size() * 2);  // cut off: try a larger buffer
  }
}

}  // namespace

// argv is not used: the C runtime has split the line by rules of its own
// version, and in the ANSI code page, which cannot spell every name.
std::optional<host_arguments> read_host_arguments(int, char**) {
  try {
    host_arguments host;
    host.raw = true;
    host.executable_path = executable_path();
    const wchar_t* line = ::GetCommandLineW();
    if (line != nullptr) host.command_line = windows::from_wide(line);
    host.order = windows::ansi_sort_weight;
    return host;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

directory_search* native_directory_search() { return &windows::native_directory_search(); }

}  // namespace kelvor
