/*
 * Defines the single shared table of Win32 entry points.
 */
#include "platform/windows/win32_calls.h"

namespace kelvor::windows {

constinit win32_calls system_calls;

}  // namespace kelvor::windows
