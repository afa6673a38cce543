/*
 * Starts the tool as a child process without waiting for it, and collects its end in a separate
 * call. The strings and the argument array are built before the fork, because the child may not
 * allocate. A child whose set-up fails exits with 126 and one whose exec fails with 127, so the
 * waiting side sees both as ordinary exit statuses.
 */
#include "update/background_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "support/run_process.h"

namespace kelvor::testing {

pid_t start_kelvor(const std::vector<std::string>& arguments,
                   const std::filesystem::path& working_dir, const launch_options& options) {
  const std::string program = kelvor_executable().string();
  // Holds bare pointers into `program` and `arguments`, which must stay unchanged until the exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string error_path =
      options.error_file.empty() ? std::string("/dev/null") : options.error_file.string();

  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls from here to the exec.
  const int null_fd = ::open("/dev/null", O_RDWR);
  // Opened before the chdir and the change of user, so a relative error file is found from the
  // test's own directory and with the test's own rights.
  const int err_fd = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null_fd < 0 || err_fd < 0) ::_exit(126);
  ::dup2(null_fd, STDIN_FILENO);
  ::dup2(null_fd, STDOUT_FILENO);
  ::dup2(err_fd, STDERR_FILENO);
  // An ignored signal stays ignored across exec, whereas a handler would be reset.
  if (options.hangup_ignored) ::signal(SIGHUP, SIG_IGN);
  const rlimit file_size{options.file_size_limit, options.file_size_limit};
  const rlimit address_space{options.address_space_limit, options.address_space_limit};
  if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) ::_exit(126);
  // The user goes last: once setuid has given up the superuser's rights, the groups could no
  // longer be changed.
  if (options.as_user && (::setgroups(0, nullptr) != 0 || ::setgid(options.group) != 0 ||
                          ::setuid(options.user) != 0)) {
    ::_exit(126);
  }
  if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
  // Last, so that nothing of the test's own needs the space.
  if (::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(126);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

ending wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A wait interrupted by a signal is tried again; after another error the result is a default
    // `ending`.
    if (errno != EINTR) return {};
  }
  ending result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace kelvor::testing
