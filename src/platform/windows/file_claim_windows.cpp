#include "platform/windows/file_claim_windows.h"

#include "platform/file_status.h"
#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"

namespace kelvor::windows {

namespace {

// 2^62: beyond any file's end on every file system, and within the offsets
// that every one of them accepts for a lock.
constexpr DWORD claim_offset_high = 0x40000000;

OVERLAPPED claim_position() noexcept {
  OVERLAPPED position{};
  position.Offset = 0;
  position.OffsetHigh = claim_offset_high;
  return position;
}

}  // namespace

int claim_file(HANDLE handle) noexcept {
  OVERLAPPED position = claim_position();
  if (windows::system_calls.lock_file_ex(
          handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
    return 0;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return busy_error;
  return error_number_from_win32(code);
}

void release_claim(HANDLE handle) noexcept {
  OVERLAPPED position = claim_position();
  (void)windows::system_calls.unlock_file_ex(handle, 0, 1, 0, &position);
}

}  // namespace kelvor::windows
