// What --help and --version print, on the standard output.
//
// --help: the usage text of -h, then a short section on the long options.
// --version: "kelvor " and the version text, and a line with the build date and time.
#pragma once

#include "platform/console.h"

namespace kelvor {

void print_long_help(text_sink& out);
void print_version(text_sink& out);

}  // namespace kelvor
