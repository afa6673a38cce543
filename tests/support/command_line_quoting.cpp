#include "support/command_line_quoting.h"

namespace kelvor::testing {

std::string quote_argument(std::string_view argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and
    // one more escapes the quote itself.
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out.push_back(c);
    backslashes = 0;
  }
  out.append(2 * backslashes, '\\');  // they stand before the closing quote
  out.push_back('"');
  return out;
}

std::string quoted_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  // The program name is taken up to the next quote with no escapes: a
  // Windows path holds none.
  std::string line = "\"";
  line.append(program);
  line.push_back('"');
  for (const auto& argument : arguments) {
    line.push_back(' ');
    line.append(quote_argument(argument));
  }
  return line;
}

}  // namespace kelvor::testing
