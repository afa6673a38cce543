// How a test writes arguments into a raw command line so that the tool's
// own splitting gives each one back exactly. Every argument is quoted, so
// the tool never expands it: a quoted command line means what an argv
// array means on POSIX. (Code pages with double-byte characters are not
// considered: the tests write single-byte names.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvor::testing {

std::string quote_argument(std::string_view argument);

// The program, then each argument, quoted and separated by one space.
std::string quoted_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace kelvor::testing
