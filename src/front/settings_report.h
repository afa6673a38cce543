// The settings report that -x asks for, on the standard output.
//
// Eight lines: the program name, version and build stamp, then the output
// modes of the record as given (after the hook presets, so a rejected -l
// value shows as it was read). After the first, one line for each settings
// file read, when there were any.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "settings/run_settings.h"
#include "platform/console.h"

namespace kelvor {

void print_settings_report(const run_settings& settings, std::string_view program_name,
                           text_sink& out, std::span<const std::string> settings_read = {});

}  // namespace kelvor
