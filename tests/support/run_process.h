// Runs the built kelvor executable as a whole process, for tests of what a
// user sees: standard output, error stream and exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelvor::testing {

struct process_result {
  int exit_status = -1;  // the exit code, or 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs the tool with `arguments` (the program name is added) in `working_dir`.
process_result run_kelvor(const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir);

// The path of the built executable.
std::filesystem::path kelvor_executable();

}  // namespace kelvor::testing
