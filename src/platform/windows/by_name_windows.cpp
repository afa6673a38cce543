#include "platform/windows/by_name_windows.h"

#include <windows.h>

#include <cerrno>

#include "platform/windows/win32_error.h"

namespace kelvor::windows {

namespace {

int result_of(BOOL ok) { return ok ? 0 : last_error_number(); }

}  // namespace

int access_test(const std::string& name, access_need) {
  const DWORD attributes = ::GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error_number();
  // Both needs include writing; the read-only attribute refuses it to
  // every user. A directory's read-only attribute means nothing.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return EACCES;
  }
  return 0;
}

int remove_file(const std::string& name) { return result_of(::DeleteFileA(name.c_str())); }

int rename_file(const std::string& from, const std::string& to) {
  return result_of(::MoveFileExA(from.c_str(), to.c_str(), 0));
}

int replace_file(const std::string& from, const std::string& to) {
  return result_of(::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
}

}  // namespace kelvor::windows
