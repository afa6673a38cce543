#include "update/file_loop.h"

#include "settings/hook_presets.h"
#include "platform/interrupt.h"
#include "update/exit_status.h"
#include "update/update_file.h"

namespace kelvor {

namespace {

bool is_bare_hook_option(const std::string& argument) {
  return argument == "-r" || argument == "-R";
}

}  // namespace

int run_file_loop(std::span<const std::string> arguments, const run_settings& parsed,
                  console& con, file_system& fs) {
  exit_status status;
  update_context context{con, fs, status};
  for (std::size_t i = 1; i < arguments.size() && !interrupt_pending(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.starts_with('-')) {
      // The command of a bare -r is its own argument and no file.
      if (is_bare_hook_option(argument) && i + 1 < arguments.size() &&
          !arguments[i + 1].starts_with('-')) {
        ++i;
      }
      continue;
    }
    // A change the pre-scan made for the last file never reaches this one.
    run_settings working = parsed;
    apply_hook_presets(working);
    update_file(argument, working, context);
  }
  if (interrupt_pending()) return interrupted_exit_status(interrupt_signal());
  return status.value();
}

}  // namespace kelvor
