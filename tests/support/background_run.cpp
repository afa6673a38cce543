#include "support/background_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "support/run_process.h"

namespace kelvor::testing {

namespace {

// A copy of the tool that any user can run, in a directory of its own that
// anyone may enter, made once a process and removed at its end: the build's
// own may lie in a checkout that only its owner can enter (a home directory
// of mode 0700), where another user's exec fails.
class copy_for_any_user {
 public:
  copy_for_any_user() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "kelvor-exe-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    directory_ = pattern;
    const fs::path copy = directory_ / "kelvor";
    std::error_code error;
    fs::copy_file(kelvor_executable(), copy, error);
    const auto readable_and_runnable = fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec;
    if (!error) fs::permissions(directory_, readable_and_runnable, error);
    if (!error) fs::permissions(copy, readable_and_runnable, error);
    if (!error) program_ = copy;
  }
  ~copy_for_any_user() {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  copy_for_any_user(const copy_for_any_user&) = delete;
  copy_for_any_user& operator=(const copy_for_any_user&) = delete;

  // Empty when the copy could not be made: the build's own then.
  const std::filesystem::path& program() const { return program_; }

 private:
  std::filesystem::path directory_;
  std::filesystem::path program_;
};

std::string program_for(const launch_options& options) {
  if (!options.as_user) return kelvor_executable().string();
  static const copy_for_any_user copy;
  return copy.program().empty() ? kelvor_executable().string() : copy.program().string();
}

// `output_fd` is the standard output of the tool, or -1 for /dev/null.
pid_t start(const std::vector<std::string>& arguments, const std::filesystem::path& working_dir,
            const launch_options& options, int output_fd) {
  const std::string program = program_for(options);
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
  const int err_fd = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null_fd < 0 || err_fd < 0) ::_exit(126);
  ::dup2(null_fd, STDIN_FILENO);
  ::dup2(output_fd >= 0 ? output_fd : null_fd, STDOUT_FILENO);
  ::dup2(err_fd, STDERR_FILENO);
  // Under a descriptor limit the tool has the limit to itself: nothing of
  // the test's own stays open.
  if (options.descriptor_limit != 0) {
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) ::close(fd);
  }
  if (options.hangup_ignored) ::signal(SIGHUP, SIG_IGN);
  const rlimit file_size{options.file_size_limit, options.file_size_limit};
  const rlimit address_space{options.address_space_limit, options.address_space_limit};
  if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) ::_exit(126);
  const rlimit descriptors{options.descriptor_limit, options.descriptor_limit};
  if (options.descriptor_limit != 0 && ::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) ::_exit(126);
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

}  // namespace

pid_t start_kelvor(const std::vector<std::string>& arguments,
                   const std::filesystem::path& working_dir, const launch_options& options) {
  return start(arguments, working_dir, options, -1);
}

pid_t start_kelvor_and_wait_for_progress(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& working_dir,
                                         const launch_options& options) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return -1;
  const pid_t pid = start(arguments, working_dir, options, output[1]);
  ::close(output[1]);
  char c = 0;
  while (::read(output[0], &c, 1) == 1 && c != '\n') {
  }
  // The rest of the output is not read: the tool ignores a closed pipe.
  ::close(output[0]);
  return pid;
}

ending wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  ending result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace kelvor::testing
