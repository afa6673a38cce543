#include "update/file_loop.h"

#include <vector>

#include "settings/hook_presets.h"
#include "platform/interrupt.h"
#include "update/exit_status.h"
#include "update/update_batch.h"
#include "update/update_file.h"

namespace kelvor {

namespace {

bool is_bare_hook_option(const std::string& argument) {
  return argument == "-r" || argument == "-R";
}

}  // namespace

run_settings working_settings(const run_settings& parsed) {
  run_settings working = parsed;
  apply_hook_presets(working);
  return working;
}

int run_file_loop(std::span<const std::string> arguments, const run_settings& parsed,
                  console& con, file_system& fs) {
  std::vector<std::string> files;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.starts_with('-')) {
      // The command of a bare -r is its own argument and no file.
      if (is_bare_hook_option(argument) && i + 1 < arguments.size() &&
          !arguments[i + 1].starts_with('-')) {
        ++i;
      }
      continue;
    }
    files.push_back(argument);
  }
  return update_listed_files(files, parsed, con, fs);
}

int update_listed_files(std::span<const std::string> files, const run_settings& parsed,
                        console& con, file_system& fs) {
  exit_status status;
  // Many files are flushed together, also when their backups are kept; one
  // file (the hook) and a platform that flushes each file on its own go
  // file by file.
  if (files.size() > 1 && fs.files_per_flush() > 1) {
    update_batch batch(con, fs, status);
    for (std::size_t i = 0; i < files.size() && !interrupt_pending(); ++i) {
      batch.update(files[i], working_settings(parsed));
    }
    batch.finish();
    if (interrupt_pending()) return interrupted_exit_status(interrupt_signal());
    return status.value();
  }
  update_context context{con, fs, status};
  for (std::size_t i = 0; i < files.size() && !interrupt_pending(); ++i) {
    // A change the pre-scan made for the last file never reaches this one.
    run_settings working = working_settings(parsed);
    update_file(files[i], working, context);
  }
  if (interrupt_pending()) return interrupted_exit_status(interrupt_signal());
  return status.value();
}

}  // namespace kelvor
