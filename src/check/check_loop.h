// The loops of the runs that change nothing: --check and --diff over named
// files, and the standard input as a filter (--stdin) or checked.
//
// Each file is checked under a fresh working copy of the parsed settings,
// hook presets applied, as the update would convert it. The listing goes
// to the standard output and is written out after each file; when it cannot
// be written, "Error writing file <stdout>" ends the run with status 1.
// A termination signal ends the run with 128 + the signal number.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"
#include "settings/run_settings.h"
#include "check/check_file.h"
#include "run/tree_walk.h"

namespace kelvor {

// How the run reaches its standard input and output (tests pass memory).
struct standard_io {
  std::function<open_result(stream_mode)> open_input;
  std::function<open_result(stream_mode)> open_output;
};

// The process's own standard input and output.
standard_io process_standard_io();

// Each directory among `files` is walked as `walk` says (run/tree_walk.h)
// and its files checked in the walk's order; a directory that cannot be
// read is reported ("Cannot read directory %s: %s") and keeps its error number
// in the status, so the run does not end with 0. Each file's outcome is
// counted in `tally`, when given, in that order.
int check_listed_files(std::span<const std::string> files, const run_settings& parsed,
                       check_kind kind, console& con, file_system& fs, const standard_io& io,
                       const walk_rules& walk = {}, run_tally* tally = nullptr);

// --stdin with --check or --diff: the standard input is checked, listed as "-".
int check_standard_input(const run_settings& parsed, check_kind kind, console& con,
                         file_system& fs, const standard_io& io);

// --stdin alone: the conversion of the standard input goes to the standard
// output, and nothing else does. The input is read in text mode; for CREATE
// and REPLACE it is held first (in memory up to a bound, past it in a
// temporary file) so that the pre-scan can count it. "Error opening file",
// "Error reading file <stdin>" and "Error writing file <stdout>" tell a
// failure; the status is the error number of a failed open, else 1.
int filter_standard_input(const run_settings& parsed, console& con, file_system& fs,
                          const standard_io& io);

}  // namespace kelvor
