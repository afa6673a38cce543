#include "front/long_run.h"

#include "front/front_end.h"
#include "filter/git_filter_process.h"
#include "front/long_help.h"
#include "platform/interrupt.h"
#include "check/check_loop.h"
#include "batch/file_loop.h"
#include "update/recover_backups.h"

namespace kelvor {

namespace {

// The run's last line, on the error stream; not with -q, and not when a
// termination signal or a failed listing ended the run before its end.
void tell_summary(const run_tally& tally, tally_wording wording, const run_settings& settings,
                  console& con) {
  if (settings.verbosity == verbosity_level::quiet || tally.cut_short || interrupt_pending()) {
    return;
  }
  con.err.write(summary_line(tally, wording));
}

}  // namespace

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
  if (modes.git_filter) {
    // One conversion for every file git hands over: nothing to check or list.
    if (checking || modes.from_stdin) {
      con.err.write("--git-filter-process takes no --check, --diff or --stdin\n");
      return 1;
    }
    return run_git_filter_process(*run.settings, con, fs);
  }
  const check_kind kind = modes.diff ? check_kind::diff : check_kind::list;
  const standard_io io = process_standard_io();
  if (modes.recover) {
    return recover_listed_files(run.files, modes.recursive, con, fs,
                                run.settings->verbosity == verbosity_level::quiet);
  }
  if (modes.from_stdin) {
    return checking ? check_standard_input(*run.settings, kind, con, fs, io)
                    : filter_standard_input(*run.settings, con, fs, io);
  }
  const walk_rules walk{modes.includes, modes.excludes};
  run_tally tally;
  if (checking) {
    const int status =
        check_listed_files(run.files, *run.settings, kind, con, fs, io, walk, &tally);
    tell_summary(tally, tally_wording::would_change, *run.settings, con);
    return status;
  }
  const int status = update_listed_files(run.files, *run.settings, con, fs,
                                         modes.recursive ? &walk : nullptr, &tally);
  if (modes.counted()) tell_summary(tally, tally_wording::updated, *run.settings, con);
  return status;
}

}  // namespace kelvor
