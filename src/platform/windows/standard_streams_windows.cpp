#include <windows.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "platform/interrupt.h"
#include "platform/standard_streams.h"
#include "platform/windows/console_text_windows.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_file_stream.h"
#include "platform/windows/win32_handle.h"

namespace kelvor {

namespace {

// The standard output when it is a console: a listing's names show in full,
// as the messages do, and a file's bytes that are no UTF-8 as the console's
// code page shows them. A character cut between two writes waits for its
// rest. A file or a pipe gets the bytes as they are.
class console_channel final : public byte_channel {
 public:
  explicit console_channel(HANDLE handle) : handle_(handle) {}
  ~console_channel() override { close(); }
  console_channel(const console_channel&) = delete;
  console_channel& operator=(const console_channel&) = delete;

  transfer read(std::span<unsigned char>) override { return {0, EBADF}; }

  int write(std::span<const unsigned char> src) override {
    if (interrupt_pending()) return EINTR;
    try {
      held_.append(reinterpret_cast<const char*>(src.data()), src.size());
      const std::size_t whole = held_.size() - windows::unfinished_character(held_);
      const std::string_view ready = std::string_view(held_).substr(0, whole);
      const int err = windows::write_console(handle_.get(), windows::console_text(ready));
      held_.erase(0, whole);
      return err;
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
  }

  // The start of a character that never got its rest shows as what it is.
  int close() override {
    if (!handle_.valid()) return 0;
    int err = 0;
    if (!held_.empty()) {
      try {
        err = windows::write_console(handle_.get(), windows::console_text(held_));
      } catch (const std::bad_alloc&) {
        err = ENOMEM;
      }
      held_.clear();
    }
    handle_.reset();
    return err;
  }

 private:
  windows::handle_owner handle_;
  std::string held_;
};

// The stream owns a duplicate, so closing it leaves the standard handle to
// the console. The handle gives the bytes as they are; the stream's own text
// mode is the only one.
open_result open_standard(DWORD which, stream_mode mode) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {nullptr, EBADF};
  HANDLE own = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return {nullptr, windows::last_error_number()};
  }
  if (which != STD_OUTPUT_HANDLE || !windows::is_console(own)) {
    return {windows::make_handle_stream(own, mode), 0};
  }
  try {
    return {std::make_unique<char_stream>(std::make_unique<console_channel>(own), mode), 0};
  } catch (const std::bad_alloc&) {
    ::CloseHandle(own);
    return {nullptr, ENOMEM};
  }
}

}  // namespace

open_result open_standard_input(stream_mode mode) { return open_standard(STD_INPUT_HANDLE, mode); }
open_result open_standard_output(stream_mode mode) {
  return open_standard(STD_OUTPUT_HANDLE, mode);
}

}  // namespace kelvor
