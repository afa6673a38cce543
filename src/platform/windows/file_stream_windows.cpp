#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "platform/file_stream.h"
#include "platform/interrupt.h"
#include "platform/windows/file_claim_windows.h"
#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_file_info.h"
#include "platform/windows/win32_file_stream.h"
#include "platform/windows/wide_names.h"

namespace kelvor {

namespace {

class win32_file_channel final : public byte_channel {
 public:
  // With `read_only_until_complete` the file was created read-only, and the
  // attribute goes once the stream is synced or closed with no failed write;
  // then too the file gets `times_at_completion` (access, write) if given.
  explicit win32_file_channel(HANDLE handle, bool read_only_until_complete = false,
                              std::optional<std::pair<FILETIME, FILETIME>> times_at_completion = {})
      : handle_(handle),
        read_only_pending_(read_only_until_complete),
        times_pending_(times_at_completion) {}
  ~win32_file_channel() override { close(); }
  win32_file_channel(const win32_file_channel&) = delete;
  win32_file_channel& operator=(const win32_file_channel&) = delete;

  transfer read(std::span<unsigned char> dest) override {
    // Interrupts are looked at once per buffer, never per character.
    if (interrupt_pending()) return {0, EINTR};
    const auto want = static_cast<DWORD>(std::min<std::size_t>(dest.size(), max_transfer));
    DWORD got = 0;
    if (!windows::system_calls.read_file(handle_, dest.data(), want, &got, nullptr)) {
      // The writing end of a pipe has gone: that is the end of the data.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {0, 0};
      return {0, windows::last_error_number()};
    }
    return {got, 0};
  }

  int write(std::span<const unsigned char> src) override {
    const int err = write_all(src);
    if (err != 0) write_failed_ = true;
    return err;
  }

  // Given up: it stays read-only, without the times it would get.
  void abandon() noexcept override {
    read_only_pending_ = false;
    times_pending_.reset();
  }

  int sync() override {
    if (const int err = flush(); err != 0) return err;
    if (!settles()) return 0;
    if (const int err = settle_attribute(); err != 0) return err;
    return flush();
  }

  // A file completed at its close is flushed as a synced one is.
  int close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    const int settled = settles() ? sync() : 0;
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    const int closed =
        windows::system_calls.close_handle(handle) ? 0 : windows::last_error_number();
    return settled != 0 ? settled : closed;
  }

 private:
  int write_all(std::span<const unsigned char> src) {
    if (interrupt_pending()) return EINTR;
    while (!src.empty()) {
      const auto want = static_cast<DWORD>(std::min<std::size_t>(src.size(), max_transfer));
      DWORD written = 0;
      if (!windows::system_calls.write_file(handle_, src.data(), want, &written, nullptr)) {
        return windows::last_error_number();
      }
      if (written == 0) return ENOSPC;
      src = src.subspan(written);
    }
    return 0;
  }

  int flush() {
    return windows::system_calls.flush_file_buffers(handle_) ? 0 : windows::last_error_number();
  }

  // Whether the file is to be completed: it has an attribute or times to
  // settle. A file whose writing failed stays read-only: it is half written.
  bool settles() const { return (read_only_pending_ || times_pending_) && !write_failed_; }

  // The data first (flushed), then the attribute that vouches for them,
  // then that (flushed): a power cut in between leaves the file read-only,
  // never writable and partial next to a backup that a later run would
  // take for stale.
  int settle_attribute() {
    if (!settles()) return 0;
    const bool clear_read_only = read_only_pending_;
    const auto times = times_pending_;
    read_only_pending_ = false;
    times_pending_.reset();
    FILE_BASIC_INFO info{};
    if (!windows::system_calls.get_file_information_by_handle_ex(handle_, FileBasicInfo, &info,
                                                                 sizeof info)) {
      return windows::last_error_number();
    }
    if (clear_read_only) info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Times of 0 are left as they are.
    info.CreationTime.QuadPart = 0;
    info.LastAccessTime.QuadPart = 0;
    info.LastWriteTime.QuadPart = 0;
    info.ChangeTime.QuadPart = 0;
    if (times) {
      info.LastAccessTime.LowPart = times->first.dwLowDateTime;
      info.LastAccessTime.HighPart = static_cast<LONG>(times->first.dwHighDateTime);
      info.LastWriteTime.LowPart = times->second.dwLowDateTime;
      info.LastWriteTime.HighPart = static_cast<LONG>(times->second.dwHighDateTime);
    }
    if (!windows::system_calls.set_file_information_by_handle(handle_, FileBasicInfo, &info,
                                                              sizeof info)) {
      return windows::last_error_number();
    }
    return 0;
  }

  static constexpr std::size_t max_transfer = 1u << 20;
  HANDLE handle_;
  bool read_only_pending_;
  std::optional<std::pair<FILETIME, FILETIME>> times_pending_;
  bool write_failed_ = false;
};

}  // namespace

namespace windows {

std::unique_ptr<char_stream> make_handle_stream(HANDLE handle, stream_mode mode) {
  return std::make_unique<char_stream>(std::make_unique<win32_file_channel>(handle), mode);
}

}  // namespace windows

namespace {

// With `successor`, the new file is claimed until the stream is closed,
// and its identity is given there.
open_result open_stream(const std::string& path, stream_mode mode, const create_options& options,
                        std::optional<std::pair<FILETIME, FILETIME>> times_at_completion,
                        file_identity* successor) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
  switch (mode) {
    case stream_mode::read_text:
    case stream_mode::read_binary:
      break;
    case stream_mode::write_text:
    case stream_mode::write_binary:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      if (options.exclusive) {
        // Fails when anything exists at the name, a link included, and
        // never follows one.
        disposition = CREATE_NEW;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      }
      // Only the write permission has a meaning here: without it the new
      // file is read-only (for later opens; this handle still writes).
      if ((options.permissions & 0222) == 0 || options.read_only_until_complete) {
        flags = (flags & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_READONLY;
      }
      break;
  }
  const windows::wide_path name(path);
  if (name.error() != 0) return {nullptr, name.error()};
  if (disposition == CREATE_ALWAYS) {
    // Windows refuses to empty a read-only file; wine run as root would
    // not, since it keeps the attribute as missing write bits.
    const DWORD attributes = windows::system_calls.get_file_attributes(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return {nullptr, EACCES};
    }
  }
  // Shared like the C library's fopen: others may read and write meanwhile.
  const HANDLE handle =
      windows::system_calls.create_file(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, windows::last_error_number()};
  if (successor != nullptr) {
    // Another run that opened the name in the instant since the creation
    // may hold the claim; the file is read-only until complete, which every
    // run refuses to update, so the writing goes on.
    (void)windows::claim_file(handle);
    *successor = windows::identity_of(handle);
  }
  // A file that is to stay read-only keeps the attribute at completion too.
  const bool settle = options.read_only_until_complete && (options.permissions & 0222) != 0;
  try {
    return {std::make_unique<char_stream>(
                std::make_unique<win32_file_channel>(handle, settle, times_at_completion), mode),
            0};
  } catch (const std::bad_alloc&) {
    windows::system_calls.close_handle(handle);
    return {nullptr, ENOMEM};
  }
}

}  // namespace

open_result open_file_stream(const std::string& path, stream_mode mode,
                             const create_options& options) {
  return open_stream(path, mode, options, std::nullopt, nullptr);
}

namespace windows {

open_result open_successor_stream(const std::string& path, stream_mode mode,
                                  std::uint32_t permissions, const FILETIME* access_time,
                                  const FILETIME* write_time, file_identity& created) {
  std::optional<std::pair<FILETIME, FILETIME>> times;
  if (access_time != nullptr && write_time != nullptr) times.emplace(*access_time, *write_time);
  return open_stream(path, mode,
                     {.exclusive = true, .permissions = permissions, .read_only_until_complete = true},
                     times, &created);
}

}  // namespace windows

}  // namespace kelvor
