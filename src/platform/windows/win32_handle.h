// One Win32 handle, closed when its owner goes, and one directory search,
// ended when its owner goes. Internal to src/platform/windows.
#pragma once

#include <windows.h>

#include "platform/windows/win32_calls.h"

namespace kelvor::windows {

class handle_owner {
 public:
  handle_owner() = default;
  explicit handle_owner(HANDLE handle) noexcept : handle_(handle) {}
  ~handle_owner() { reset(); }
  handle_owner(const handle_owner&) = delete;
  handle_owner& operator=(const handle_owner&) = delete;

  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const noexcept { return handle_; }
  // Hands the handle over: the caller closes it.
  HANDLE release() noexcept {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closes the handle held, and holds `handle` instead.
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
    if (valid()) windows::system_calls.close_handle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A search of FindFirstFileW, ended with FindClose (not CloseHandle).
class find_handle {
 public:
  explicit find_handle(HANDLE handle) noexcept : handle_(handle) {}
  ~find_handle() {
    if (valid()) windows::system_calls.find_close(handle_);
  }
  find_handle(const find_handle&) = delete;
  find_handle& operator=(const find_handle&) = delete;
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace kelvor::windows
