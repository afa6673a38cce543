/*
 * Runs the tool through CreateProcessW and collects its output and exit code. Both entry points
 * build one UTF-8 command line, quoted per argument or taken as written, and pass it to run_line.
 * There the calling thread reads the standard output while two more threads read the error stream
 * and write the input. The order of closing handles matters, because a pipe ends only when its
 * last writing handle is gone.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/command_line_quoting.h"
#include "support/raw_command_line.h"
#include "support/run_process.h"
#include "support/utf16_text.h"

namespace kelvor::testing {

std::filesystem::path kelvor_executable() {
  std::string path = KELVOR_EXECUTABLE;
  // A cross build writes the path in POSIX form; under wine the root of
  // that file system is drive Z:.
  if (!path.empty() && path.front() == '/') {
    // For example, "/build/kelvor.exe" becomes "Z:\build\kelvor.exe".
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path.insert(0, "Z:");
  }
  return path;
}

namespace {

// Closes its handle exactly once, and cannot be copied for that reason. Null and
// INVALID_HANDLE_VALUE both count as empty, since CreateFileA reports failure with the latter.
class handle_owner {
 public:
  handle_owner() = default;
  explicit handle_owner(HANDLE handle) : handle_(handle) {}
  ~handle_owner() { reset(); }
  handle_owner(const handle_owner&) = delete;
  handle_owner& operator=(const handle_owner&) = delete;
  HANDLE get() const noexcept { return handle_; }
  // For an empty owner only: a handle already held would be overwritten without being closed.
  HANDLE* out() noexcept { return &handle_; }
  bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() noexcept {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Once all writing ends are closed and the pipe is empty, ReadFile fails, which ends the loop.
void drain(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
}

// When a pipe or the process cannot be created, the test is marked as failed and the result keeps
// its exit_status of -1.
process_result run_line(const std::string& command_line, const std::filesystem::path& working_dir,
                        const std::optional<std::string>& input = std::nullopt) {
  process_result result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handle_owner out_read, out_write, err_read, err_write;
  if (!::CreatePipe(out_read.out(), out_write.out(), &inheritable, 0) ||
      !::CreatePipe(err_read.out(), err_write.out(), &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
    return result;
  }
  // The reading ends stay with this process.
  ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  const handle_owner null_in(::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inheritable, OPEN_EXISTING, 0, nullptr));
  handle_owner in_read, in_write;
  // If the child inherited the writing end of its own input, it would never see that input end,
  // even after in_writer closes the handle here.
  if (input) {
    if (!::CreatePipe(in_read.out(), in_write.out(), &inheritable, 0)) {
      ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
      return result;
    }
    ::SetHandleInformation(in_write.get(), HANDLE_FLAG_INHERIT, 0);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles set below would be ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input ? in_read.get() : null_in.get();
  startup.hStdOutput = out_write.get();
  startup.hStdError = err_write.get();
  PROCESS_INFORMATION process{};
  const std::wstring program = kelvor_executable().wstring();
  const std::wstring directory = working_dir.wstring();
  // Test command lines are written in UTF-8; the tool gets them as Windows
  // holds every command line, in UTF-16.
  std::wstring line = utf16_of(command_line);
  // The line must be a writable buffer, as CreateProcessW may change it. The program is given
  // separately, so the line's first word does not decide what gets started. Handle inheritance
  // must be on for the child to receive its pipe ends.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start " << kelvor_executable().string() << ": " << ::GetLastError();
    return result;
  }
  const handle_owner process_handle(process.hProcess);
  const handle_owner thread_handle(process.hThread);
  // Only the child holds the writing ends now, so the reads end with it.
  out_write.reset();
  err_write.reset();
  // With no reading end left here, a write fails once the tool is gone, so in_writer cannot wait
  // forever.
  in_read.reset();

  // Reading one output to its end before the other would stall as soon as the tool filled the
  // unread pipe. Each thread appends to a different string, so no lock is needed.
  std::thread err_reader([&] { drain(err_read.get(), result.err); });
  std::thread in_writer([&] {
    if (!input) return;
    std::string_view left = *input;
    DWORD written = 0;
    // If every write is taken whole, 150000 bytes go out as 65536, 65536 and 18928. A failed write
    // drops the rest, as the tool no longer reads.
    while (!left.empty() &&
           ::WriteFile(in_write.get(), left.data(),
                       static_cast<DWORD>(std::min<std::size_t>(left.size(), 65536)), &written,
                       nullptr) &&
           written > 0) {
      left.remove_prefix(written);
    }
    in_write.reset();  // the end of the input
  });
  drain(out_read.get(), result.out);
  // Both threads refer to locals of this function, so they must finish before it returns.
  err_reader.join();
  in_writer.join();

  ::WaitForSingleObject(process_handle.get(), INFINITE);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process_handle.get(), &exit_code);
  // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  result.exit_status = static_cast<int>(exit_code);
  return result;
}

}  // namespace

process_result run_kelvor(const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir,
                          const process_options& options) {
  return run_line(quoted_command_line(kelvor_executable().string(), arguments), working_dir,
                  options.input);
}

process_result run_kelvor_command_line(std::string_view arguments_text,
                                       const std::filesystem::path& working_dir) {
  // An empty argument list gives the program name alone; the text added after it bypasses the
  // quoting.
  std::string line = quoted_command_line(kelvor_executable().string(), {});
  line.push_back(' ');
  line.append(arguments_text);
  return run_line(line, working_dir);
}

}  // namespace kelvor::testing
