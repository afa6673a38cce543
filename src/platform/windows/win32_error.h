// Win32 error codes as the C library's error numbers, so that every
// platform reports failures with the same numbers (2 no such file or
// directory, 13 permission denied, 17 file exists, ...) and the same texts.
// Internal to src/platform/windows.
#pragma once

#include <windows.h>

namespace kelvor::windows {

// The error number for a Win32 error code; EINVAL for codes without one.
int error_number_from_win32(DWORD code) noexcept;

// The error number for GetLastError().
int last_error_number() noexcept;

}  // namespace kelvor::windows
