#include <windows.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <new>

#include "platform/file_system.h"
#include "platform/windows/held_file_windows.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_file_info.h"
#include "platform/windows/win32_handle.h"
#include "platform/windows/wide_names.h"

namespace kelvor {

namespace {

using windows::handle_owner;
using windows::wide_path;

int result_of(BOOL ok) { return ok ? 0 : windows::last_error_number(); }

class win32_file_system final : public file_system {
 public:
  int status(const std::string& name, file_status& out) override {
    const wide_path path(name);
    if (path.error() != 0) return path.error();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
      return windows::last_error_number();
    }
    out = {};
    out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.mode = windows::mode_from_attributes(name, data.dwFileAttributes);
    out.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    out.access_time = windows::from_filetime(data.ftLastAccessTime);
    out.modification_time = windows::from_filetime(data.ftLastWriteTime);
    return 0;
  }

  // Windows links are rare and an update renames whatever the name is; the
  // name is taken as it is.
  int resolve_link(const std::string& name, std::string& target) override {
    target = name;
    return 0;
  }

  int access_test(const std::string& name, access_need) override {
    const wide_path path(name);
    if (path.error() != 0) return path.error();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return windows::last_error_number();
    // Both needs include writing; the read-only attribute refuses it to
    // every user. A directory's read-only attribute means nothing.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return EACCES;
    }
    return 0;
  }

  int remove_file(const std::string& name) override {
    return windows::delete_named(name);
  }

  // Fails with 17 when `to` exists.
  int rename_file(const std::string& from, const std::string& to) override {
    return windows::move_named(from, to, 0);
  }

  int replace_file(const std::string& from, const std::string& to) override {
    return windows::move_named(from, to, MOVEFILE_REPLACE_EXISTING);
  }

  int set_times(const std::string& name, const file_time& access,
                const file_time& modification) override {
    const wide_path path(name);
    if (path.error() != 0) return path.error();
    // Writing attributes is allowed on a read-only file too.
    const handle_owner file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    if (!file.valid()) return windows::last_error_number();
    const FILETIME access_time = windows::to_filetime(access);
    const FILETIME modification_time = windows::to_filetime(modification);
    return result_of(::SetFileTime(file.get(), nullptr, &access_time, &modification_time));
  }

  // Only the owner's write permission counts: the read-only attribute.
  int set_mode(const std::string& name, std::uint32_t mode) override {
    const wide_path path(name);
    if (path.error() != 0) return path.error();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return windows::last_error_number();
    const DWORD wanted = (mode & 0200) != 0
                             ? attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                             : attributes | FILE_ATTRIBUTE_READONLY;
    if (wanted == attributes) return 0;
    return result_of(::SetFileAttributesW(path.c_str(), wanted));
  }

  open_result open_stream(const std::string& name, stream_mode mode,
                          const create_options& options) override {
    return open_file_stream(name, mode, options);
  }

  // Windows has no owners or group bits to carry over; the new file is
  // created exclusively, never through a link, and read-only only when the
  // file it replaces was.
  open_result create_successor(const std::string& name, stream_mode mode,
                               const file_status& replaced) override {
    return open_file_stream(name, mode,
                            {.exclusive = true,
                             .permissions = replaced.mode & 0777,
                             .read_only_until_complete = true});
  }

  int open_for_update(const std::string& name, access_need,
                      std::unique_ptr<held_file>& out) override {
    return windows::open_held_file(*this, name, out);
  }

  // NTFS journals directory changes itself; there is no directory handle to flush.
  int sync_directory(const std::string&) override { return 0; }

  int list_directory(const std::string& path, bool follow_link,
                     std::vector<directory_entry>& out) override {
    return list_native_directory(path, follow_link, out);
  }

  bool names_fold_case() override { return true; }
  char path_separator() override { return '\\'; }

  // A new file is read-only until it is complete; no other sign is kept.
  bool left_half_written(const file_status& status) override {
    return status.regular && (status.mode & 0200) == 0;
  }

  // The C library's own texts; "Unknown error" for numbers it has none for.
  std::string error_text(int error_number) override {
    const char* text = std::strerror(error_number);
    return text != nullptr ? text : "Unknown error";
  }
};

}  // namespace

file_system& native_file_system() {
  static win32_file_system fs;
  return fs;
}

}  // namespace kelvor
