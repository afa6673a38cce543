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
#pragma once

namespace kelvor {

class exit_status {
 public:
  void error_number(int number) noexcept { value_ = number; }
  void file_renamed(bool update_failed) noexcept { value_ = value_ != 0 || update_failed ? 1 : 0; }
  int value() const noexcept { return value_; }

 private:
  int value_ = 0;
};

// The status of a run that a termination signal ended.
inline int interrupted_exit_status(int signal_number) noexcept { return 128 + signal_number; }

}  // namespace kelvor
