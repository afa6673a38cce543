#include "front/front_end.h"

#include "front/command_line.h"
#include "front/front_state.h"
#include "settings/hook_presets.h"
#include "front/settings_report.h"
#include "front/usage.h"

namespace kelvor {

std::optional<run_settings> settle_run_settings(std::span<const std::string> arguments,
                                                console& con) {
  front_state state;
  parse_result parsed = parse_command_line(arguments, con.err, state);
  apply_hook_presets(parsed.settings);

  if (parsed.file_count == 0 && !parsed.help_requested) con.err.write("No arguments\n");
  if (parsed.help_requested || parsed.file_count == 0) usage(con.err, state);
  if (parsed.settings.verbosity == verbosity_level::extra) {
    const std::string_view program_name =
        arguments.empty() ? std::string_view{} : std::string_view{arguments.front()};
    print_settings_report(parsed.settings, program_name, con.out);
  }
  if (state.stop_requested) return std::nullopt;
  return parsed.settings;
}

}  // namespace kelvor
