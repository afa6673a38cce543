// The long options: --help, --version, --check, --diff, --stdin, --jobs=N,
// --settings=FILE, --no-settings, --git-filter-process, --recursive,
// --include=GLOB, --exclude=GLOB, --recover and "--".
//
// Only these exact words are long options, in any case (--CHECK), wherever
// they stand before a "--"; --jobs= takes a decimal N from 1 to 64 (the
// threads that convert one big file), --settings= a file name of at least
// one byte, taken as it is (front/settings_file.h); --include= and
// --exclude= take any GLOB but an empty one, as written. Every other
// argument that begins with "--" (--foo, --check=x, --jobs=0) is a bad
// letter option. "--" itself ends the options: every later argument is a
// file argument, even one that begins with '-'. A run without any of them
// is the letter-option run, which none of them changes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

enum class long_option {
  help, version, check, diff, from_stdin, jobs, settings, git_filter,
  recursive, include, exclude, recover, no_settings,
};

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
  std::vector<std::string> settings_files;  // of each --settings=FILE, in order
  bool no_settings = false;  // --no-settings: no settings file is looked for
  // Trees: --recursive, --include=GLOB and --exclude=GLOB (each repeatable,
  // in the order given), and --recover.
  bool recursive = false;
  bool recover = false;
  std::vector<std::string> includes;
  std::vector<std::string> excludes;
  bool any() const noexcept {
    return help || version || check || diff || from_stdin || jobs != 0 || git_filter ||
           end_marker || !settings_files.empty() || recursive || recover ||
           !includes.empty() || !excludes.empty() || no_settings;
  }
  // Whether a run over files ends with its summary line: with any long
  // option but "--", which only ends the options (--stdin names no file,
  // and the filter process speaks to git alone).
  bool counted() const noexcept {
    return !git_filter && (check || diff || jobs != 0 || !settings_files.empty() || recursive ||
                           !includes.empty() || !excludes.empty() || no_settings);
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

// FILE of an argument --settings=FILE, or an empty view when `argument` is
// no such option.
std::string_view settings_option_file(std::string_view argument) noexcept;

// The long options among `arguments` (program name first) up to a "--".
long_option_set read_long_options(std::span<const std::string> arguments);

}  // namespace kelvor
