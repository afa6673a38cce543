/*
 * Starts the tool with fork and execv, its standard streams redirected to pipes, and collects what
 * it writes. One poll loop reads both outputs, feeds the input and sends the signal a test asked
 * for. The loop runs until the output pipes being read have ended; only then is the process reaped
 * and its status split into exit code or signal.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace kelvor::testing {

std::filesystem::path kelvor_executable() { return KELVOR_EXECUTABLE; }

process_result run_kelvor(const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir,
                          const process_options& options) {
  process_result result;
  // A tool that stops reading its input must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int out_pipe[2];
  int err_pipe[2];
  // The -1 stays when there is no input: poll skips negative descriptors, and the checks below do
  // too.
  int in_pipe[2] = {-1, -1};
  // Close-on-exec matters for the input pipe: a child that kept the writing end would never see
  // the end of its own input. The copies dup2 makes do not carry the flag, so the standard streams
  // survive execv.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (options.input && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  if (options.output_closed) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  const std::string program = kelvor_executable().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    if (options.input) {
      ::dup2(in_pipe[0], STDIN_FILENO);
    } else {
      // Opened before chdir, so a relative input_path is resolved against the test's directory,
      // not working_dir.
      const std::string in_path = options.input_path.empty() ? "/dev/null" : options.input_path;
      const int in_fd = ::open(in_path.c_str(), O_RDONLY);
      if (in_fd >= 0) ::dup2(in_fd, STDIN_FILENO);
    }
    for (const auto& entry : options.environment) ::putenv(const_cast<char*>(entry.c_str()));
    // A failed chdir shows as exit status 126 and a failed execv as 127. _exit keeps the child
    // from running the test program's exit handlers.
    if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // While this process held a writing end of the outputs, the reads below would never reach their
  // end.
  if (options.input) ::close(in_pipe[0]);

  // Output, error stream, and the writing end of the input.
  std::array<pollfd, 3> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = options.output_closed ? 1 : 2;
  bool signalled = false;
  std::size_t written = 0;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: a hang-up must lead to the read that returns 0 and
      // closes the descriptor.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const std::string& input = *options.input;
      const ssize_t n = written < input.size()
                            ? ::write(fds[2].fd, input.data() + written,
                                      std::min<std::size_t>(input.size() - written, 65536))
                            : 0;
      if (n > 0) written += static_cast<std::size_t>(n);
      // Empty input is done at the first event. A write error such as EPIPE also counts as done,
      // since the tool has stopped reading.
      const bool done = written == input.size() || (n < 0 && errno != EINTR && errno != EAGAIN);
      if (done && options.signal_when_input_read != 0 && !signalled) {
        // The tool now waits for more input, or the end of it.
        ::usleep(200000);
        ::kill(pid, options.signal_when_input_read);
        signalled = true;
        // The pipe stays open but asks for no events; otherwise a writable pipe would wake poll at
        // once every time.
        fds[2].events = 0;
      } else if (done && options.signal_when_input_read == 0) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
    // The flag is shared with the input case above, so a run sends at most one signal.
    if (options.signal_on_progress != 0 && !signalled &&
        result.out.find('\n') != std::string::npos) {
      ::kill(pid, options.signal_on_progress);
      signalled = true;
    }
  }
  // Still open if the outputs ended first; closing it before waitpid lets a tool that is still
  // reading see the end of its input.
  if (fds[2].fd >= 0) ::close(fds[2].fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_status = -1;
    result.killed_by_signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace kelvor::testing
