#include "front/long_run.h"

#include "front/front_end.h"
#include "front/long_help.h"
#include "update/check_loop.h"
#include "update/file_loop.h"
#include "update/recover_backups.h"

namespace kelvor {

int run_with_long_options(std::span<const std::string> arguments, const long_option_set& modes,
                          console& con, file_system& fs) {
  if (modes.help) {
    print_long_help(con.out);
    return 0;
  }
  if (modes.version) {
    print_version(con.out);
    return 0;
  }
  settled_run run = settle_run(arguments, modes, con);
  if (!run.settings) return run.status;
  if (modes.jobs != 0) run.settings->jobs = modes.jobs;
  run.settings->names_recovery = true;
  const bool checking = modes.check || modes.diff;
  const check_kind kind = modes.diff ? check_kind::diff : check_kind::list;
  const standard_io io = process_standard_io();
  if (modes.recover) return recover_listed_files(run.files, modes.recursive, con, fs);
  if (modes.from_stdin) {
    return checking ? check_standard_input(*run.settings, kind, con, fs, io)
                    : filter_standard_input(*run.settings, con, fs, io);
  }
  const walk_rules walk{modes.includes, modes.excludes};
  if (checking) return check_listed_files(run.files, *run.settings, kind, con, fs, io, walk);
  return update_listed_files(run.files, *run.settings, con, fs, modes.recursive ? &walk : nullptr);
}

}  // namespace kelvor
