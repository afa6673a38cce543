#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/interrupt.h"
#include "platform/standard_streams.h"
#include "platform/windows/win32_error.h"

namespace kelvor {

namespace {

// Borrows a standard handle: closing the stream leaves it open. The handle
// gives the bytes as they are; the stream's own text mode is the only one.
class standard_channel final : public byte_channel {
 public:
  explicit standard_channel(HANDLE handle) : handle_(handle) {}

  transfer read(std::span<unsigned char> dest) override {
    if (interrupt_pending()) return {0, EINTR};
    const auto want = static_cast<DWORD>(std::min<std::size_t>(dest.size(), max_transfer));
    DWORD got = 0;
    if (!::ReadFile(handle_, dest.data(), want, &got, nullptr)) {
      // The writing end of a pipe has gone: that is the end of the data.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {0, 0};
      return {0, windows::last_error_number()};
    }
    return {got, 0};
  }

  int write(std::span<const unsigned char> src) override {
    if (interrupt_pending()) return EINTR;
    while (!src.empty()) {
      const auto want = static_cast<DWORD>(std::min<std::size_t>(src.size(), max_transfer));
      DWORD written = 0;
      if (!::WriteFile(handle_, src.data(), want, &written, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) return EPIPE;
        return windows::error_number_from_win32(code);
      }
      if (written == 0) return ENOSPC;
      src = src.subspan(written);
    }
    return 0;
  }

  int close() override { return 0; }

 private:
  static constexpr std::size_t max_transfer = 1u << 20;
  HANDLE handle_;
};

open_result open_standard(DWORD which, stream_mode mode) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {nullptr, EBADF};
  return {std::make_unique<char_stream>(std::make_unique<standard_channel>(handle), mode), 0};
}

}  // namespace

open_result open_standard_input(stream_mode mode) { return open_standard(STD_INPUT_HANDLE, mode); }
open_result open_standard_output(stream_mode mode) {
  return open_standard(STD_OUTPUT_HANDLE, mode);
}

}  // namespace kelvor
