/*
 * Answers from a name's attributes alone or passes the name on to the shared delete and move
 * helpers, keeping no state between calls.
 */
#include "platform/windows/by_name_windows.h"

#include <windows.h>

#include <cerrno>

#include "platform/windows/wide_names.h"
#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"

namespace kelvor::windows {

int access_test(const std::string& name, access_need) {
  const wide_path path(name);
  if (path.error() != 0) return path.error();
  const DWORD attributes = windows::system_calls.get_file_attributes(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error_number();
  // Both needs include writing; the read-only attribute refuses it to
  // every user. A directory's read-only attribute means nothing.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return EACCES;
  }
  // 0 rules out only a missing name and a read-only file; access lists or another handle's share
  // mode can still refuse the later step.
  return 0;
}

int remove_file(const std::string& name) { return delete_named(name); }

int rename_file(const std::string& from, const std::string& to) {
  return move_named(from, to, 0);
}

int replace_file(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails rather than becoming a copy.
  return move_named(from, to, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace kelvor::windows
