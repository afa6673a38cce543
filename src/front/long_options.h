// The long options: --help, --version, --check, --diff, --stdin, --jobs=N,
// --git-filter-process and "--".
//
// Only these exact words are long options, in any case (--CHECK), wherever
// they stand before a "--"; --jobs= takes a decimal N from 1 to 64 (the
// threads that convert one big file). Every other argument that begins with
// "--" (--foo, --check=x, --jobs=0) is a bad letter option as it always was. "--" itself
// ends the options: every later argument is a file argument, even one that
// begins with '-'. A run without any of them is the run it always was.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvor {

enum class long_option { help, version, check, diff, from_stdin, jobs, git_filter };

inline constexpr unsigned most_jobs = 64;

struct long_option_set {
  bool help = false;
  bool version = false;
  bool check = false;
  bool diff = false;
  bool from_stdin = false;
  unsigned jobs = 0;         // --jobs=N, the last one given; 0 when none
  bool git_filter = false;   // --git-filter-process
  bool end_marker = false;  // "--" is among the arguments
  bool any() const noexcept {
    return help || version || check || diff || from_stdin || jobs != 0 || git_filter ||
           end_marker;
  }
};

// Exactly "--".
bool is_end_of_options(std::string_view argument) noexcept;

// The long option `argument` is, if it is one; false otherwise.
bool find_long_option(std::string_view argument, long_option& found) noexcept;

// N of an argument --jobs=N, or 0 when `argument` is no such option.
unsigned jobs_option_value(std::string_view argument) noexcept;

// The long options among `arguments` (program name first) up to a "--".
long_option_set read_long_options(std::span<const std::string> arguments);

}  // namespace kelvor
