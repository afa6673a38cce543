// Reads the command line into the run settings.
//
// Every argument after the program name is read once, left to right. Options
// set fields of the record (later ones overrule earlier ones), file arguments
// are counted, and a bad option is reported at once through `bad_option`, so
// its message comes before those of later arguments. After the last argument
// the command text of -r is resolved to a hook command. With
// `with_long_options` the long options (front/long_options.h) are passed
// over and after "--" every argument is a file argument; without, they are
// bad options like any other. The hook presets are
// NOT applied here: the caller does that, as the file loop does per file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "front/front_state.h"
#include "settings/run_settings.h"
#include "platform/console.h"

namespace kelvor {

struct parse_result {
  run_settings settings;
  bool help_requested = false;   // -h, or a command text naming no command
  std::size_t file_count = 0;    // arguments the file loop will update
  std::vector<std::string> file_arguments;  // those arguments, in order
  // The text of the last -r, exactly as given; empty optional when that -r
  // found no command (an empty command text stays a command text).
  std::optional<std::string> command_text;
};

// `arguments` holds the program name first. Messages go to `err`; every
// usage text written sets `state.stop_requested`.
parse_result parse_command_line(std::span<const std::string> arguments, text_sink& err,
                                front_state& state, bool with_long_options = false);

}  // namespace kelvor
