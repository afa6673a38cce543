#include "front/front_end.h"

#include "front/command_line.h"
#include "front/front_state.h"
#include "settings/hook_presets.h"
#include "front/settings_report.h"
#include "front/usage.h"

namespace kelvor {

settled_run settle_run(std::span<const std::string> arguments, const long_option_set& modes,
                       console& con, std::span<const std::string> settings_read) {
  front_state state;
  parse_result parsed = parse_command_line(arguments, con.err, state, modes.any());
  apply_hook_presets(parsed.settings);
  settled_run run;
  // A check that checked nothing must not pass for a clean one: with a long
  // option, a bad option or an unknown hook command ends the run with 1.
  const bool rejected = state.stop_requested ||
                        (parsed.command_text && parsed.settings.hook_command == zul_command::none);
  if (modes.any() && rejected) run.status = 1;

  // The standard streams carry the data of --stdin and the filter process.
  const bool streams = modes.from_stdin || modes.git_filter;
  if (modes.recover) {
    // Without a file argument, --recover looks at the current directory.
    if (modes.check || modes.diff || modes.from_stdin) {
      con.err.write("--recover cannot be combined with --check, --diff or --stdin\n");
      usage(con.err, state);
      run.status = 1;
      state.stop_requested = true;
    } else if (parsed.help_requested) {
      usage(con.err, state);
    }
  } else if (streams) {
    // A named file is a usage error.
    if (parsed.file_count > 0) {
      const std::string_view mode = modes.git_filter ? "--git-filter-process" : "--stdin";
      con.err.write("File argument with " + std::string(mode) + ": " +
                    parsed.file_arguments.front() + "\n");
      usage(con.err, state);
      run.status = 1;
    } else if (parsed.help_requested) {
      usage(con.err, state);
    }
  } else {
    if (parsed.file_count == 0 && !parsed.help_requested) con.err.write("No arguments\n");
    if (parsed.help_requested || parsed.file_count == 0) usage(con.err, state);
  }
  if (parsed.settings.verbosity == verbosity_level::extra) {
    const std::string_view program_name =
        arguments.empty() ? std::string_view{} : std::string_view{arguments.front()};
    // A filter's standard output holds the converted data and nothing else.
    print_settings_report(parsed.settings, program_name, streams ? con.err : con.out,
                          settings_read);
  }
  if (state.stop_requested) return run;
  run.settings = parsed.settings;
  run.files = std::move(parsed.file_arguments);
  return run;
}

std::optional<run_settings> settle_run_settings(std::span<const std::string> arguments,
                                                console& con,
                                                std::span<const std::string> settings_read) {
  return settle_run(arguments, {}, con, settings_read).settings;
}

}  // namespace kelvor
