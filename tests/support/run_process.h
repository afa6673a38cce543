// Runs the built kelvor executable as a whole process, for tests of what a
// user sees: standard output, error stream and exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::testing {

struct process_result {
  int exit_status = -1;      // the exit code; -1 when a signal ended the process
  int killed_by_signal = 0;  // the signal that ended it, apart from any exit code
  std::string out;
  std::string err;
};

// What a plain run cannot show. POSIX only, but for `input`; a Windows run
// ignores the others.
struct process_options {
  int signal_on_progress = 0;  // sent once the tool has written its first progress line
  bool output_closed = false;  // the standard output is a pipe nobody reads
  // Given on the standard input through a pipe (Windows too); without it the
  // standard input is the null device.
  std::optional<std::string> input{};
  // Opened as the standard input instead (a directory, for instance).
  std::string input_path{};
  // "NAME=value" entries added to the environment.
  std::vector<std::string> environment{};
  // Sent once the tool has read all of `input` while the pipe stays open.
  int signal_when_input_read = 0;
};

// Runs the tool with `arguments` (the program name is added) in `working_dir`.
process_result run_kelvor(const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir,
                          const process_options& options = {});

// The path of the built executable.
std::filesystem::path kelvor_executable();

}  // namespace kelvor::testing
