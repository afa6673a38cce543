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

#include "settings/run_settings.h"
#include "platform/console.h"

namespace kelvor {

// The settings for the file loop, presets applied, or an empty optional when
// the run ends here (with exit status 0, no file touched).
std::optional<run_settings> settle_run_settings(std::span<const std::string> arguments,
                                                console& con);

}  // namespace kelvor
