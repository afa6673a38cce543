// The long options: --help, --version, --check, --diff, --stdin, and "--".
//
// Only these exact words are long options, in any case (--CHECK), wherever
// they stand before a "--"; every other argument that begins with "--"
// (--foo, --check=x) is a bad letter option as it always was. "--" itself
// ends the options: every later argument is a file argument, even one that
// begins with '-'. A run without any of them is the run it always was.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvor {

enum class long_option { help, version, check, diff, from_stdin };

struct long_option_set {
  bool help = false;
  bool version = false;
  bool check = false;
  bool diff = false;
  bool from_stdin = false;
  bool end_marker = false;  // "--" is among the arguments
  bool any() const noexcept { return help || version || check || diff || from_stdin || end_marker; }
};

// Exactly "--".
bool is_end_of_options(std::string_view argument) noexcept;

// The long option `argument` is, if it is one; false otherwise.
bool find_long_option(std::string_view argument, long_option& found) noexcept;

// The long options among `arguments` (program name first) up to a "--".
long_option_set read_long_options(std::span<const std::string> arguments);

}  // namespace kelvor
