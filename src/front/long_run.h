// A run with long options: --help and --version end it at once; --check,
// --diff and --stdin choose what is done with the settings and files that
// the command line gives (check/check_loop.h); --git-filter-process serves
// git's long-running filter (filter/git_filter_process.h); "--" alone
// updates in place, with the names after it taken as files. A
// run over named files with --check, --diff, --jobs=N or --settings=FILE
// ends with one summary line on the error stream (run/run_tally.h),
// unless -q.
#pragma once

#include <span>
#include <string>

#include "front/long_options.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace kelvor {

// `settings_read` names the settings files whose words `arguments` holds.
int run_with_long_options(std::span<const std::string> arguments, const long_option_set& modes,
                          console& con, file_system& fs,
                          std::span<const std::string> settings_read = {});

}  // namespace kelvor
