// The front end's whole part of a run: parse the command line, apply the
// hook presets, and decide whether files are to be updated.
//
// Decisions, in order: "No arguments" when there is no file argument and no
// -h; the usage text when help was asked for or there is no file argument;
// the settings report with -x (also after a usage text); and no update at all
// once any usage text has been written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "front/long_options.h"
#include "settings/run_settings.h"
#include "platform/console.h"

namespace kelvor {

// The settings for the file loop, presets applied, or an empty optional when
// the run ends here (with exit status 0, no file touched). `settings_read`
// names the settings files whose words `arguments` holds, for the report.
std::optional<run_settings> settle_run_settings(std::span<const std::string> arguments,
                                                console& con,
                                                std::span<const std::string> settings_read = {});

// The same decisions for a run with long options. With --stdin (and
// --git-filter-process) there is no "No arguments": the standard input is
// the file, and a file argument is a usage error ("File argument with
// --stdin: NAME", the usage text, status 1); the settings report of -x then
// goes to the error stream. A bad option
// or an unknown hook command, which end a run without long options with 0,
// end this one with 1 after the same messages.
struct settled_run {
  std::optional<run_settings> settings;  // empty: the run ends here
  std::vector<std::string> files;        // the file arguments, in order
  int status = 0;                        // the exit status when it ends here
};
settled_run settle_run(std::span<const std::string> arguments, const long_option_set& modes,
                       console& con, std::span<const std::string> settings_read = {});

}  // namespace kelvor
