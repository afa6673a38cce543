#include "front/long_options.h"

#include <array>
#include <utility>

namespace kelvor {

namespace {

// Only `argument` is folded, so `word` must be given in lower case; a capital in it could never
// match.
bool same_folded(std::string_view argument, std::string_view word) noexcept {
  if (argument.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = argument[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

bool is_end_of_options(std::string_view argument) noexcept { return argument == "--"; }

unsigned jobs_option_value(std::string_view argument) noexcept {
  constexpr std::string_view word = "--jobs=";
  // The `<=` turns away a bare "--jobs=", which has no digits to read.
  if (argument.size() <= word.size() || !same_folded(argument.substr(0, word.size()), word)) {
    return 0;
  }
  unsigned n = 0;
  for (const char c : argument.substr(word.size())) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
    // Tested after every digit, so n never exceeds 64 * 10 + 9 = 649 and cannot overflow, however
    // long the text is. "--jobs=64" gives 64, "--jobs=65" gives 0, and "--jobs=08" gives 8.
    if (n > most_jobs) return 0;
  }
  return n;
}

constexpr std::string_view include_word = "--include=";
constexpr std::string_view exclude_word = "--exclude=";

// Only the option word is compared without regard to case; the value comes back as written. The
// result is a view into `argument` and must not outlive its characters.
std::string_view pattern_option_value(std::string_view argument, std::string_view word) noexcept {
  if (argument.size() <= word.size() || !same_folded(argument.substr(0, word.size()), word)) {
    return {};
  }
  return argument.substr(word.size());
}

std::string_view settings_option_file(std::string_view argument) noexcept {
  return pattern_option_value(argument, "--settings=");
}

bool find_long_option(std::string_view argument, long_option& found) noexcept {
  if (jobs_option_value(argument) != 0) {
    found = long_option::jobs;
    return true;
  }
  if (!settings_option_file(argument).empty()) {
    found = long_option::settings;
    return true;
  }
  if (!pattern_option_value(argument, include_word).empty()) {
    found = long_option::include;
    return true;
  }
  if (!pattern_option_value(argument, exclude_word).empty()) {
    found = long_option::exclude;
    return true;
  }
  static constexpr std::array<std::pair<std::string_view, long_option>, 9> words{{
      {"--help", long_option::help},
      {"--version", long_option::version},
      {"--check", long_option::check},
      {"--diff", long_option::diff},
      {"--stdin", long_option::from_stdin},
      {"--git-filter-process", long_option::git_filter},
      {"--recursive", long_option::recursive},
      {"--recover", long_option::recover},
      {"--no-settings", long_option::no_settings},
  }};
  for (const auto& [word, option] : words) {
    if (same_folded(argument, word)) {
      found = option;
      return true;
    }
  }
  return false;
}

long_option_set read_long_options(std::span<const std::string> arguments) {
  long_option_set set;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (is_end_of_options(arguments[i])) {
      set.end_marker = true;
      break;
    }
    long_option option{};
    if (!find_long_option(arguments[i], option)) continue;
    switch (option) {
      case long_option::help: set.help = true; break;
      case long_option::version: set.version = true; break;
      case long_option::check: set.check = true; break;
      case long_option::diff: set.diff = true; break;
      case long_option::from_stdin: set.from_stdin = true; break;
      case long_option::jobs: set.jobs = jobs_option_value(arguments[i]); break;
      case long_option::settings:
        set.settings_files.emplace_back(settings_option_file(arguments[i]));
        break;
      case long_option::git_filter: set.git_filter = true; break;
      case long_option::recursive: set.recursive = true; break;
      case long_option::recover: set.recover = true; break;
      case long_option::no_settings: set.no_settings = true; break;
      case long_option::include:
        set.includes.emplace_back(pattern_option_value(arguments[i], include_word));
        break;
      case long_option::exclude:
        set.excludes.emplace_back(pattern_option_value(arguments[i], exclude_word));
        break;
    }
  }
  return set;
}

}  // namespace kelvor
