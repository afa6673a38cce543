// The process's working directory, where a run looks for the settings file
// it was not told of (front/settings_search.h).
#pragma once

#include <string>

namespace kelvor {

// The working directory as a full name: on POSIX the physical path that
// getcwd gives (no links on the way), on Windows in UTF-8 with its drive or
// share first. 0 or the error number. The run's thread.
int working_directory(std::string& out);

}  // namespace kelvor
