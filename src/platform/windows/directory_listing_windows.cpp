// The Windows directory listing: FindFirstFileW over "path\*", each name
// given back in UTF-8 as every other name of this layer. An entry that is a reparse
// point (a symbolic link or a junction) is no directory to the walk.
#include "platform/directory_listing.h"

#include <windows.h>

#include <cerrno>
#include <new>
#include <string_view>

#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_handle.h"
#include "platform/windows/wide_names.h"

namespace kelvor {

namespace {

entry_kind kind_of(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return entry_kind::other;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_kind::directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return entry_kind::other;
  return entry_kind::regular;
}

// Whether `path` is there and no directory, which "path\*" does not tell.
bool is_no_directory(const std::string& path) {
  const windows::wide_path wide(path);
  if (wide.error() != 0) return false;
  const DWORD attributes = windows::system_calls.get_file_attributes(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool is_path_separator(char c) noexcept { return c == '/' || c == '\\' || c == ':'; }

int list_native_directory(const std::string& path, bool follow_link,
                          std::vector<directory_entry>& out) {
  try {
    if (!follow_link) {
      const windows::wide_path directory(path.empty() ? std::string_view(".") : path);
      if (directory.error() != 0) return directory.error();
      const DWORD attributes = windows::system_calls.get_file_attributes(directory.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return windows::last_error_number();
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
    }
    std::string pattern = path.empty() ? std::string(".") : path;
    if (!is_path_separator(pattern.back())) pattern += '\\';
    pattern += '*';
    const windows::wide_path wide_pattern(pattern);
    if (wide_pattern.error() != 0) return wide_pattern.error();
    WIN32_FIND_DATAW entry{};
    const windows::find_handle search(
        windows::system_calls.find_first_file(wide_pattern.c_str(), &entry));
    if (!search.valid()) {
      const DWORD code = ::GetLastError();
      // A directory with no entries at all (a drive's empty root).
      if (code == ERROR_FILE_NOT_FOUND) return 0;
      if (is_no_directory(path)) return ENOTDIR;
      return windows::error_number_from_win32(code);
    }
    do {
      const std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      out.push_back({windows::from_wide(name), kind_of(entry.dwFileAttributes)});
    } while (windows::system_calls.find_next_file(search.get(), &entry));
    const DWORD code = ::GetLastError();
    return code == ERROR_NO_MORE_FILES ? 0 : windows::error_number_from_win32(code);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace kelvor
