// The progress line on a terminal: the error stream on a pseudo-terminal,
// the run stopped for a while once it has begun a big file, so that the
// line is due however fast the machine is. Redirected, with -q and without
// a long option, nothing of it is written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

struct terminal_run {
  std::string terminal;  // what the error stream wrote (the output too, when shared)
  std::string out;       // the standard output, when not shared
  int exit_status = -1;
};

enum class error_stream { terminal, pipe };

struct terminal_options {
  error_stream err = error_stream::terminal;
  bool output_on_terminal = false;
  // Stopped this long once the standard output says "updating file".
  std::chrono::milliseconds pause{0};
};

// A pseudo-terminal in raw mode, so its bytes are those written.
bool open_terminal(int& master, int& slave) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  const char* name = ::ptsname(master);
  if (name == nullptr) return false;
  slave = ::open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) return false;
  termios mode{};
  if (::tcgetattr(slave, &mode) != 0) return false;
  ::cfmakeraw(&mode);
  return ::tcsetattr(slave, TCSANOW, &mode) == 0;
}

terminal_run run_on_terminal(const std::vector<std::string>& arguments, const fs::path& dir,
                             const terminal_options& options) {
  terminal_run run;
  int master = -1;
  int slave = -1;
  int err_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (!open_terminal(master, slave) || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const std::string program = kelvor_executable().string();
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_input = ::open("/dev/null", O_RDONLY);
    ::dup2(null_input, 0);
    ::dup2(options.output_on_terminal ? slave : out_pipe[1], 1);
    ::dup2(options.err == error_stream::terminal ? slave : err_pipe[1], 2);
    for (int fd = 3; fd < 256; ++fd) ::close(fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  const int terminal_fd = options.err == error_stream::terminal ? master : err_pipe[0];
  std::string& output = options.output_on_terminal ? run.terminal : run.out;
  bool paused = options.pause.count() == 0;
  bool terminal_open = true;
  bool out_open = true;
  while (terminal_open || out_open) {
    pollfd fds[2] = {{terminal_open ? terminal_fd : -1, POLLIN, 0},
                     {out_open ? out_pipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, 60000) <= 0) break;  // a minute without a byte: hung
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? terminal_open : out_open;
      if (!open || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {  // a terminal gives EIO once its last writer has gone
        open = false;
        continue;
      }
      (i == 0 ? run.terminal : run.out).append(buffer, static_cast<std::size_t>(n));
    }
    if (!paused && output.find("updating file") != std::string::npos) {
      // Stopped, the run's clock goes on: its line is due once it goes on.
      ::kill(pid, SIGSTOP);
      std::this_thread::sleep_for(options.pause);
      ::kill(pid, SIGCONT);
      paused = true;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::close(master);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  return run;
}

const std::string big_record = "1abc{.def %I% xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n2ghi\n";

std::string big_text() {
  std::string big = "* Vyk:2.0\n";
  while (big.size() < 64 * 1024 * 1024) big += big_record;
  return big;
}

std::string erase_of(const std::string& terminal) {
  // The last line drawn, as wide as it was: "\r" + spaces + "\r".
  const std::size_t end = terminal.rfind('\r');
  const std::size_t begin = end == std::string::npos ? end : terminal.rfind('\r', end - 1);
  return begin == std::string::npos ? std::string() : terminal.substr(begin, end + 1 - begin);
}

TEST(ProgressRun, OnATerminalTheLineShowsAndTheSummaryTakesItsPlace) {
  temp_dir dir;
  dir.write("big.vyk", big_text());
  terminal_options options;
  options.pause = std::chrono::milliseconds(400);
  const auto run = run_on_terminal({"--jobs=2", "-c", "big.vyk"}, dir.path(), options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, cat("updating file big.vyk (", std::to_string(big_text().size()), " bytes)\n"));
  ASSERT_NE(run.terminal.find("\r0 of 1 file, "), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find(" MiB of 64.0 MiB"), std::string::npos) << run.terminal;
  const std::string summary = "1 file updated, 0 unchanged, 0 failed\n";
  ASSERT_TRUE(run.terminal.ends_with(summary)) << run.terminal;
  const std::string before = run.terminal.substr(0, run.terminal.size() - summary.size());
  const std::string erase = erase_of(before);
  EXPECT_TRUE(before.ends_with(erase) && erase.size() > 2 &&
              erase.find_first_not_of(" ", 1) == erase.size() - 1)
      << "the line is blanked before the summary: " << before;
}

struct quiet_case {
  const char* label;
  std::vector<std::string> arguments;
  error_stream err;
  std::string said;  // all the error stream gets
};

class ProgressQuiet : public ::testing::TestWithParam<quiet_case> {};

TEST_P(ProgressQuiet, NothingOfTheLineIsWritten) {
  temp_dir dir;
  dir.write("big.vyk", big_text());
  terminal_options options;
  options.err = GetParam().err;
  options.pause = std::chrono::milliseconds(400);
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.emplace_back("big.vyk");
  const auto run = run_on_terminal(arguments, dir.path(), options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.terminal, GetParam().said);
}

const quiet_case quiet_cases[] = {
    {"redirected", {"--jobs=2", "-c"}, error_stream::pipe,
     "1 file updated, 0 unchanged, 0 failed\n"},
    {"without a long option", {"-c"}, error_stream::terminal, ""},
    // The line has a thread of its own, and one job starts no thread.
    {"one job", {"--jobs=1", "-c"}, error_stream::terminal,
     "1 file updated, 0 unchanged, 0 failed\n"},
};

INSTANTIATE_TEST_SUITE_P(Runs, ProgressQuiet, ::testing::ValuesIn(quiet_cases), by_label());

// -q says nothing at all, so the run is not stopped on the way: it is
// simply long enough to be due for a line.
TEST(ProgressRun, QuietDrawsNothing) {
  temp_dir dir;
  const std::string big = big_text();
  for (const char* name : {"a.vyk", "b.vyk", "c.vyk", "d.vyk"}) dir.write(name, big);
  const auto run =
      run_on_terminal({"--jobs=2", "-q", "-c", "a.vyk", "b.vyk", "c.vyk", "d.vyk"}, dir.path(), {});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.terminal, "");
}

// A check's listing goes to the standard output around the console; on
// the same terminal it is written only once the line is blanked.
TEST(ProgressRun, AListingOnTheSameTerminalComesAfterTheLineIsBlanked) {
  temp_dir dir;
  run_settings fields;
  fields.break_at_fields = true;
  dir.write("done.vyk", converted(big_text(), fields));
  dir.write("z.vyk", big_record);
  std::vector<std::string> arguments{"--check", "--jobs=2", "-c"};
  for (int i = 0; i < 12; ++i) arguments.emplace_back("done.vyk");
  arguments.emplace_back("z.vyk");
  terminal_options options;
  options.output_on_terminal = true;
  const auto run = run_on_terminal(arguments, dir.path(), options);
  EXPECT_EQ(run.exit_status, 1);
  const std::string tail = "z.vyk\n1 file would change, 12 unchanged, 0 failed\n";
  ASSERT_TRUE(run.terminal.ends_with(tail)) << run.terminal;
  if (run.terminal.size() == tail.size()) GTEST_SKIP() << "the run was over before its line was due";
  EXPECT_NE(run.terminal.find(" of 13 files, "), std::string::npos) << run.terminal;
  const std::string before = run.terminal.substr(0, run.terminal.size() - tail.size());
  EXPECT_TRUE(before.ends_with(" \r")) << before;
}

}  // namespace
}  // namespace kelvor::testing
