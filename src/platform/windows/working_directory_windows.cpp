/*
 * Asks Windows for the working directory, growing the buffer until the name fits, and hands it on
 * in UTF-8.
 */
#include <windows.h>

#include <string>

#include "platform/windows/wide_names.h"
#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"
#include "platform/working_directory.h"

namespace kelvor {

int working_directory(std::string& out) {
  // A 299-character name first returns 300, then 299, which fits. It loops because the directory
  // may change between calls.
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = windows::system_calls.get_current_directory(static_cast<DWORD>(wide.size()),
                                                                 wide.data());
    if (n == 0) return windows::last_error_number();
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    wide.resize(n);  // n counts the terminating null when the buffer is too small
  }
  out = windows::from_wide(wide);
  return 0;
}

}  // namespace kelvor
