#include <windows.h>

#include <cerrno>

#include "platform/standard_streams.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_file_stream.h"

namespace kelvor {

namespace {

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
  return {windows::make_handle_stream(own, mode), 0};
}

}  // namespace

open_result open_standard_input(stream_mode mode) { return open_standard(STD_INPUT_HANDLE, mode); }
open_result open_standard_output(stream_mode mode) {
  return open_standard(STD_OUTPUT_HANDLE, mode);
}

}  // namespace kelvor
