/*
 * Creates a file in the system's temporary directory and returns it as an object that reads and
 * writes at explicit offsets. Each transfer carries its own position, so no seek is needed between
 * them. The object owns the handle, and closing it in the destructor also deletes the file.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/temp_file.h"
#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"

namespace kelvor {

namespace {

// The 64-bit offset is split in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

class win32_temp_file final : public temp_file {
 public:
  explicit win32_temp_file(HANDLE handle) : handle_(handle) {}
  ~win32_temp_file() override { windows::system_calls.close_handle(handle_); }
  win32_temp_file(const win32_temp_file&) = delete;
  win32_temp_file& operator=(const win32_temp_file&) = delete;

  int write_at(std::uint64_t offset, std::span<const unsigned char> src) override {
    // A call may take less than asked, so the loop goes on after what was written; 2.5 MiB needs
    // at least three calls. An error leaves the earlier pieces in the file.
    while (!src.empty()) {
      const auto want = static_cast<DWORD>(std::min<std::size_t>(src.size(), max_transfer));
      OVERLAPPED where = at(offset);
      DWORD written = 0;
      if (!windows::system_calls.write_file(handle_, src.data(), want, &written, &where)) {
        return windows::last_error_number();
      }
      if (written == 0) return ENOSPC;
      src = src.subspan(written);
      offset += written;
    }
    return 0;
  }

  byte_channel::transfer read_at(std::uint64_t offset, std::span<unsigned char> dest) override {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(dest.size(), max_transfer));
    OVERLAPPED where = at(offset);
    DWORD got = 0;
    if (!windows::system_calls.read_file(handle_, dest.data(), want, &got, &where)) {
      // Reading past the end is no error but a count of zero.
      if (::GetLastError() == ERROR_HANDLE_EOF) return {0, 0};
      return {0, windows::last_error_number()};
    }
    return {got, 0};
  }

 private:
  static constexpr std::size_t max_transfer = 1u << 20;
  HANDLE handle_;
};

}  // namespace

temp_file_result create_temp_file() {
  // The temporary directory may lie under a user name of any script.
  wchar_t directory[MAX_PATH + 1];
  const DWORD length = windows::system_calls.get_temp_path(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) return {nullptr, windows::last_error_number()};
  wchar_t name[MAX_PATH + 1];
  // Given 0, the call picks an unused name and creates the file, so the open below must accept an
  // existing one.
  if (windows::system_calls.get_temp_file_name(directory, L"kel", 0, name) == 0) {
    return {nullptr, windows::last_error_number()};
  }
  // Deleted by the system when the last handle goes, which a killed process
  // lets go of too.
  const HANDLE handle = windows::system_calls.create_file(
      name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Taken before the delete, which may overwrite the last error.
    const int err = windows::last_error_number();
    windows::system_calls.delete_file(name);
    return {nullptr, err};
  }
  return {std::make_unique<win32_temp_file>(handle), 0};
}

}  // namespace kelvor
