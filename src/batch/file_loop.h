// The file loop: updates every file argument in place, in command-line order,
// and yields the process's exit status.
//
// A file argument is any argument after the program name that does not begin
// with '-' (an empty one included) and is not the command taken by a bare -r.
// Each file is converted under a fresh working copy of the parsed settings
// with the hook presets applied, so a change made for one file never reaches
// the next. A failure of one file never ends the loop; a termination signal
// does, once the file in progress is rolled back (in a batch, every file of
// the unfinished batch), and the run then ends with 128 + the signal
// number. A run of many files flushes them in batches
// (batch/update_batch.h): the messages and the exit status are those of
// the files taken in argument order all the same.
//
// The front end calls the loop only when it has not shown the usage text.
#pragma once

#include <span>
#include <string>

#include "settings/run_settings.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "run/run_tally.h"
#include "run/tree_walk.h"

namespace kelvor {

// `arguments` holds the program name first. `parsed` is the record the front
// end left, hook presets applied. Returns the exit status of the run.
int run_file_loop(std::span<const std::string> arguments, const run_settings& parsed,
                  console& con, file_system& fs, run_tally* tally = nullptr);

// The same loop over file names alone, as the front end found them (after
// "--" a name may begin with '-'). With `walk` (--recursive) each directory
// among them is walked (run/tree_walk.h) and its files updated in the
// walk's order, in the batches of a list; a directory that cannot be read
// is reported when the files before it have been, and keeps its error
// number in the status. Each file's outcome is counted in `tally`, when
// given, in the order the files are reported.
int update_listed_files(std::span<const std::string> files, const run_settings& parsed,
                        console& con, file_system& fs, const walk_rules* walk = nullptr,
                        run_tally* tally = nullptr);

}  // namespace kelvor
