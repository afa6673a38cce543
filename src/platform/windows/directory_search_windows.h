// The file system's pattern search (FindFirstFileW, names in UTF-8), behind
// the interface the argument expansion uses. Internal to src/platform/windows.
#pragma once

#include "platform/directory_search.h"

namespace kelvor::windows {

directory_search& native_directory_search();

}  // namespace kelvor::windows
