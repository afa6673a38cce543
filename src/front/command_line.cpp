#include "front/command_line.h"

#include <string_view>

#include "front/hook_command.h"
#include "front/long_options.h"
#include "front/number_text.h"
#include "front/usage.h"

namespace kelvor {

namespace {

char lower_ascii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The file loop walks the arguments with this same rule.
bool is_option(std::string_view argument) noexcept {
  return !argument.empty() && argument.front() == '-';
}

// Reads one option; returns false when it is a bad option. `next` is the
// index of the following argument and is moved past a command taken by -r.
bool read_option(std::string_view argument, std::span<const std::string> arguments,
                 std::size_t& next, parse_result& result) {
  run_settings& settings = result.settings;
  const std::string_view text_after = argument.substr(2);
  const bool bare = text_after.empty();

  switch (lower_ascii(argument[1])) {
    case 'l':
      settings.break_at_length = true;
      if (bare) return true;
      // A rejected value is kept all the same; the run stops before use.
      settings.max_length = read_number(text_after);
      return settings.max_length >= 1;
    case 'u': {
      if (bare) return true;
      const std::int32_t mode = read_number(text_after);
      if (mode != 0 && mode != 1) return false;
      settings.keyword_mode = static_cast<keyword_conversion>(mode);
      return true;
    }
    case 'c':
      settings.break_at_fields = true;
      return bare;
    case 's':
      settings.break_keywords = true;
      return bare;
    case 'b':
      settings.binary_output = true;
      return bare;
    case 't':
      settings.binary_output = false;
      return bare;
    case 'p':
      settings.preserve_stamps = true;
      return bare;
    case 'q':
      settings.verbosity = verbosity_level::quiet;
      return bare;
    case 'v':
      settings.verbosity = verbosity_level::verbose;
      return bare;
    case 'x':
      settings.verbosity = verbosity_level::extra;
      return bare;
    case 'k':  // -keep is -k
      settings.keep_originals = true;
      return true;
    case 'h':  // -help is -h
      result.help_requested = true;
      return true;
    case 'r':
      if (!bare) {
        result.command_text = std::string(text_after);
        return true;
      }
      if (next < arguments.size() && !is_option(arguments[next])) {
        result.command_text = arguments[next];
        ++next;
        return !result.command_text->empty();
      }
      result.command_text.reset();
      return false;
    default:
      return false;
  }
}

void resolve_hook_command(parse_result& result, text_sink& err) {
  if (!result.command_text) return;
  const std::string key = hook_command_key(*result.command_text);
  result.settings.hook_command = find_hook_command(key);
  if (result.settings.hook_command == zul_command::none) {
    err.write("Unknown ZUL command " + key + "\n");
    result.help_requested = true;
  }
}

}  // namespace

parse_result parse_command_line(std::span<const std::string> arguments, text_sink& err,
                                front_state& state, bool with_long_options) {
  parse_result result;
  bool options_ended = false;
  for (std::size_t at = 1; at < arguments.size();) {
    const std::string_view argument = arguments[at];
    ++at;
    if (options_ended || !is_option(argument)) {
      ++result.file_count;
      result.file_arguments.emplace_back(argument);
      continue;
    }
    long_option word{};
    if (with_long_options && is_end_of_options(argument)) {
      options_ended = true;
      continue;
    }
    if (with_long_options && find_long_option(argument, word)) continue;  // read by the entry
    if (argument.size() == 1) continue;  // a lone "-" is neither option nor file
    if (!read_option(argument, arguments, at, result)) bad_option(argument, err, state);
  }
  resolve_hook_command(result, err);
  return result;
}

}  // namespace kelvor
