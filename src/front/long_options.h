// The long options: --help, --version, --check, --diff, --stdin, --jobs=N,
// --recursive, --include=GLOB, --exclude=GLOB, --recover and "--".
//
// Only these exact words are long options, in any case (--CHECK), wherever
// they stand before a "--"; --jobs= takes a decimal N from 1 to 64 (the
// threads that convert one big file); --include= and --exclude= take any
// GLOB but an empty one, as written. Every other argument that begins with
// "--" (--foo, --check=x, --jobs=0) is a bad letter option as it always was. "--" itself
// ends the options: every later argument is a file argument, even one that
// begins with '-'. A run without any of them is the run it always was.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

enum class long_option {
  help, version, check, diff, from_stdin, jobs,
  recursive, include, exclude, recover,
};

inline constexpr unsigned most_jobs = 64;

struct long_option_set {
  bool help = false;
  bool version = false;
  bool check = false;
  bool diff = false;
  bool from_stdin = false;
  unsigned jobs = 0;         // --jobs=N, the last one given; 0 when none
  bool end_marker = false;  // "--" is among the arguments
  // Trees: --recursive, --include=GLOB and --exclude=GLOB (each repeatable,
  // in the order given), and --recover.
  bool recursive = false;
  bool recover = false;
  std::vector<std::string> includes;
  std::vector<std::string> excludes;
  bool any() const noexcept {
    return help || version || check || diff || from_stdin || jobs != 0 || end_marker ||
           recursive || recover || !includes.empty() || !excludes.empty();
  }
};

// Exactly "--".
bool is_end_of_options(std::string_view argument) noexcept;

// The long option `argument` is, if it is one; false otherwise.
bool find_long_option(std::string_view argument, long_option& found) noexcept;

// GLOB of an argument --include=GLOB or --exclude=GLOB (`word` is
// "--include=" or "--exclude="), or empty when `argument` is no such option
// (an empty GLOB makes none).
std::string_view pattern_option_value(std::string_view argument, std::string_view word) noexcept;

// N of an argument --jobs=N, or 0 when `argument` is no such option.
unsigned jobs_option_value(std::string_view argument) noexcept;

// The long options among `arguments` (program name first) up to a "--".
long_option_set read_long_options(std::span<const std::string> arguments);

}  // namespace kelvor
