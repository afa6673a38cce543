// Windows only: runs the built tool with a command line written out as it
// is, so that tests see the tool's own splitting and wildcard expansion
// (run_kelvor quotes every argument, which keeps it from expanding).
#pragma once

#include <filesystem>
#include <string_view>

#include "support/run_process.h"

namespace kelvor::testing {

// `arguments_text` follows the quoted program name and a space on the
// command line, character for character. Command lines of run_kelvor and
// of this are UTF-8, given to the tool in UTF-16.
process_result run_kelvor_command_line(std::string_view arguments_text,
                                       const std::filesystem::path& working_dir);

}  // namespace kelvor::testing
