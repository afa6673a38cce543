// The progress line of a run over files with long options (run/progress_line.h),
// where one is shown: the error stream is a terminal and -q is not given.
// Elsewhere (redirected, -q) the run's console and standard output are the
// process's own, unchanged.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "check/check_loop.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "run/progress_line.h"
#include "run/run_tally.h"
#include "settings/run_settings.h"

namespace kelvor {

class run_progress {
 public:
  // `walks`: the directories among `files` are walked (their files then are
  // not known before). The tally and the settings count for the line.
  run_progress(console& con, file_system& fs, std::span<const std::string> files, bool walks,
               run_tally& tally, run_settings& settings);
  ~run_progress();
  run_progress(const run_progress&) = delete;
  run_progress& operator=(const run_progress&) = delete;

  // The run's console and standard output: each write erases the line first.
  console& con() { return line_ ? line_->sinks() : con_; }
  const standard_io& io() const { return io_; }
  // The line erased for good, before the summary takes its place.
  void finish();

 private:
  console& con_;
  std::unique_ptr<progress_line> line_;
  standard_io io_;
};

}  // namespace kelvor
