// Runs of the built tool started in the background, for tests of several
// runs at once, of kills at any moment, and of what a process is started
// with: resource limits, an ignored SIGHUP (nohup), another user (who runs
// a copy of the tool that any user can reach). POSIX.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelvor::testing {

struct launch_options {
  rlim_t file_size_limit = RLIM_INFINITY;      // ulimit -f, in bytes
  rlim_t address_space_limit = RLIM_INFINITY;  // ulimit -v, in bytes
  rlim_t descriptor_limit = 0;  // ulimit -n, with only 0 to 2 open; 0 for the test's own
  bool hangup_ignored = false;                 // as nohup starts it
  uid_t user = 0;                              // with `as_user`: setgid(group), setuid(user)
  gid_t group = 0;
  bool as_user = false;
  std::filesystem::path error_file;  // the error stream; /dev/null when empty
};

// Starts the tool with `arguments` in `working_dir`; its standard output
// goes to /dev/null. The process id, or -1.
pid_t start_kelvor(const std::vector<std::string>& arguments,
                   const std::filesystem::path& working_dir, const launch_options& options = {});

// The same, and waits until the tool has written its first progress line,
// which it does just before it converts a file.
pid_t start_kelvor_and_wait_for_progress(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& working_dir,
                                         const launch_options& options = {});

struct ending {
  int exit_status = -1;  // when it exited
  int signal = 0;        // when a signal ended it
};

ending wait_for(pid_t pid);

}  // namespace kelvor::testing
