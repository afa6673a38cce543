// The argument list of the running process, program name first, as the rest
// of the tool sees it: the host's split list as it stands, or its raw line
// (Windows: in UTF-8) split and expanded by the rules of
// front/argument_list.h, the matches of a pattern in the host's order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// Empty optional when memory for the list ran out; the caller then ends the
// run with argument_space_message and argument_space_exit_status.
std::optional<std::vector<std::string>> process_arguments(int argc, char** argv);

}  // namespace kelvor
