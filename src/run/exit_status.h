// The exit status of a run that updates files: one value carried from file
// to file, 0 at the start.
//
// - A failure before the rename (status, access test, stale backup, the
//   rename itself) and a backup that cannot be deleted after a successful
//   update leave their error number.
// - Once a file has been renamed, the status becomes 1 when it was already
//   non-zero or when the update of that file failed, and stays 0 otherwise.
// So a run without failures ends with 0, and the error number survives only
// when no file was renamed after it.
//
// Files whose outcomes are known out of order (a batch) each keep a status
// of their own, begun at 0; follow() then takes them in argument order, as
// though their steps had been taken on the run's status itself.
#pragma once

namespace kelvor {

class exit_status {
 public:
  void error_number(int number) noexcept {
    value_ = number;
    effect_ = effect::set;
  }
  void file_renamed(bool update_failed) noexcept {
    value_ = value_ != 0 || update_failed ? 1 : 0;
    if (effect_ == effect::none) effect_ = effect::renamed;
    renamed_failed_ = renamed_failed_ || update_failed;
  }
  int value() const noexcept { return value_; }

  // The steps of `later` (a status begun at 0) taken after this one's.
  void follow(const exit_status& later) noexcept {
    switch (later.effect_) {
      case effect::none: break;
      case effect::set: error_number(later.value_); break;
      case effect::renamed: file_renamed(later.renamed_failed_); break;
    }
  }

 private:
  // What the steps so far do to a status they are taken on: nothing, set
  // it to value_ whatever it was (the last step set an error number, or a
  // rename followed one), or the rule of a renamed file.
  enum class effect { none, set, renamed };

  int value_ = 0;
  effect effect_ = effect::none;
  bool renamed_failed_ = false;
};

// The status a run ends with: 128 + the signal's number once a
// termination signal has come, else `value`.
int run_exit_status(int value) noexcept;

}  // namespace kelvor
