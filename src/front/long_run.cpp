#include "front/long_run.h"

#include <string>
#include <vector>

#include "front/front_end.h"
#include "filter/git_filter_process.h"
#include "front/long_help.h"
#include "front/run_progress.h"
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

// A check that looked at no file says so in place of its summary, -q or
// not (a pattern that a shell or cmd left quoted matches nothing, and the
// check would pass unseen), with the includes that matched no file.
bool tell_nothing_checked(const run_tally& tally, const walk_rules& walk,
                          const std::vector<bool>& matched, console& con) {
  if (tally.changed + tally.unchanged + tally.failed != 0 || tally.cut_short ||
      interrupt_pending()) {
    return false;
  }
  std::string line = "No files to check";
  const char* joint = ": nothing matched ";
  for (std::size_t i = 0; i < walk.includes.size(); ++i) {
    if (matched[i]) continue;
    line.append(joint).append("--include=").append(walk.includes[i]);
    joint = ", ";
  }
  line += '\n';
  con.err.write(line);
  return true;
}

}  // namespace

int run_with_long_options(std::span<const std::string> arguments, const long_option_set& modes,
                          console& con, file_system& fs,
                          std::span<const std::string> settings_read) {
  if (modes.help) {
    print_long_help(con.out);
    return 0;
  }
  if (modes.version) {
    print_version(con.out);
    return 0;
  }
  settled_run run = settle_run(arguments, modes, con, settings_read);
  if (!run.settings) return run.status;
  if (modes.jobs != 0) run.settings->jobs = modes.jobs;
  run.settings->names_recovery = true;
  run.settings->announces_changes_only = true;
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
  walk_rules walk{modes.includes, modes.excludes};
  run_tally tally;
  run_progress progress(con, fs, run.files, checking || modes.recursive, tally, *run.settings);
  if (checking) {
    std::vector<bool> matched(walk.includes.size(), false);
    walk.includes_matched = &matched;
    const int status = check_listed_files(run.files, *run.settings, kind, progress.con(), fs,
                                          progress.io(), walk, &tally);
    progress.finish();
    if (!tell_nothing_checked(tally, walk, matched, con)) {
      tell_summary(tally, tally_wording::would_change, *run.settings, con);
    }
    return status;
  }
  const int status = update_listed_files(run.files, *run.settings, progress.con(), fs,
                                         modes.recursive ? &walk : nullptr, &tally);
  progress.finish();
  if (modes.counted()) tell_summary(tally, tally_wording::updated, *run.settings, con);
  return status;
}

}  // namespace kelvor
