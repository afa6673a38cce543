#include <windows.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <new>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/windows/directory_search_windows.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_file_stream.h"

namespace kelvor {

namespace {

// FILETIME counts 100 ns steps from 1601-01-01; file_time counts from 1970.
constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t epoch_difference_ticks = 116'444'736'000'000'000;

file_time from_filetime(const FILETIME& time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime) -
      epoch_difference_ticks;
  std::int64_t seconds = ticks / ticks_per_second;
  std::int64_t rest = ticks % ticks_per_second;
  if (rest < 0) {
    rest += ticks_per_second;
    --seconds;
  }
  return {seconds, rest * 100};
}

FILETIME to_filetime(const file_time& time) {
  const auto ticks = static_cast<std::uint64_t>(time.seconds * ticks_per_second +
                                                time.nanoseconds / 100 + epoch_difference_ticks);
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

bool has_extension(const std::string& name, const char* extension) {
  const std::size_t length = std::strlen(extension);
  return name.size() >= length &&
         ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str() + name.size() - length,
                          static_cast<int>(length), extension, static_cast<int>(length)) ==
             CSTR_EQUAL;
}

// The permission bits Windows' C library reports: everything is readable,
// writable unless read-only, executable for directories and programs; the
// owner's bits repeated for group and others.
std::uint32_t mode_from_attributes(const std::string& name, DWORD attributes) {
  std::uint32_t owner = 0400;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) owner |= 0200;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || has_extension(name, ".exe") ||
      has_extension(name, ".com") || has_extension(name, ".bat") || has_extension(name, ".cmd")) {
    owner |= 0100;
  }
  return owner | (owner >> 3) | (owner >> 6);
}

class handle_owner {
 public:
  explicit handle_owner(HANDLE handle) : handle_(handle) {}
  ~handle_owner() {
    if (valid()) ::CloseHandle(handle_);
  }
  handle_owner(const handle_owner&) = delete;
  handle_owner& operator=(const handle_owner&) = delete;
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

int result_of(BOOL ok) { return ok ? 0 : windows::last_error_number(); }

// The part of `name` up to and including its last '\\', '/' or drive colon.
std::string directory_part(const std::string& name) {
  std::size_t end = name.size() >= 2 && name[1] == ':' ? 2 : 0;
  for (std::size_t i = end; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '/' || byte == '\\') {
      end = i + 1;
    } else if (is_dbcs_lead_byte(byte)) {
      ++i;
    }
  }
  return name.substr(0, end);
}

// Volume and file index: the file's identity, whatever its name.
file_identity identity_of(const std::string& name) {
  const handle_owner file(::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return {};
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

class win32_file_system;

// Windows keeps today's way: the held file is its name, and every step
// names it again. There is no claim (a handle that denied deletion would
// refuse the tool's own rename too) and no update mark; renames never
// replace, so two runs still never share a backup.
class win32_held_file final : public held_file {
 public:
  // Room for the backup name, so that the rename does not allocate.
  win32_held_file(file_system& fs, const std::string& name) : fs_(fs) {
    name_.reserve(name.size() + 8);
    name_ = name;
  }

  int status(file_status& out) override {
    if (const int err = fs_.status(name_, out); err != 0) return err;
    out.identity = identity_of(name_);
    return 0;
  }
  int claim() override { return 0; }
  int set_update_mark(bool) override { return EINVAL; }
  // A half-written file has the read-only attribute here, which no look at
  // its siblings could tell from any read-only file: there is nothing to
  // look for.
  update_mark mark() override { return update_mark::absent; }
  int access_test(access_need need) override { return fs_.access_test(name_, need); }

  int rename_to(const std::string& to) override {
    if (const int err = fs_.rename_file(name_, to); err != 0) return err;
    name_ = to;
    return 0;
  }

  int replace(const std::string& to) override {
    if (const int err = fs_.replace_file(name_, to); err != 0) return err;
    name_ = to;
    return 0;
  }

  int remove() override { return fs_.remove_file(name_); }
  int remove_successor(const std::string& name) override { return fs_.remove_file(name); }

  open_result read_stream(stream_mode mode) override { return fs_.open_stream(name_, mode, {}); }

  int open_neighbour(const std::string& name, access_need need,
                     std::unique_ptr<held_file>& out) override {
    return fs_.open_for_update(name, need, out);
  }

  open_result create_successor(const std::string& name, stream_mode mode,
                               const successor_request& request) override {
    // Only the write permission has a meaning here, and the old file had it.
    const std::uint32_t permissions = request.replaced.mode & 0777;
    if (!request.preserve_stamps) {
      return windows::open_successor_stream(name, mode, permissions, nullptr, nullptr);
    }
    const FILETIME access_time = to_filetime(request.replaced.access_time);
    const FILETIME write_time = to_filetime(request.replaced.modification_time);
    return windows::open_successor_stream(name, mode, permissions, &access_time, &write_time);
  }

  // The new file is written as before, unchanged or not.
  bool successor_unchanged() override { return false; }

  int directory_names(std::vector<std::string>& out) override {
    const std::string directory = directory_part(name_);
    try {
      std::vector<std::string> entries;
      windows::native_directory_search().find_matches(directory + "*", entries);
      for (const auto& entry : entries) {
        if (entry != "." && entry != "..") out.push_back(directory + entry);
      }
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    return 0;
  }

  int neighbour_status(const std::string& name, file_status& out) override {
    return fs_.status(name, out);
  }

  // NTFS journals directory changes itself.
  int sync_directory() override { return 0; }

 private:
  file_system& fs_;
  std::string name_;
};

class win32_file_system final : public file_system {
 public:
  int status(const std::string& name, file_status& out) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) {
      return windows::last_error_number();
    }
    out = {};
    out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.mode = mode_from_attributes(name, data.dwFileAttributes);
    out.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    out.access_time = from_filetime(data.ftLastAccessTime);
    out.modification_time = from_filetime(data.ftLastWriteTime);
    return 0;
  }

  // Windows links are rare and an update renames whatever the name is; the
  // name is taken as it is.
  int resolve_link(const std::string& name, std::string& target) override {
    target = name;
    return 0;
  }

  int access_test(const std::string& name, access_need) override {
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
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
    return result_of(::DeleteFileA(name.c_str()));
  }

  // Fails with 17 when `to` exists.
  int rename_file(const std::string& from, const std::string& to) override {
    return result_of(::MoveFileExA(from.c_str(), to.c_str(), 0));
  }

  int replace_file(const std::string& from, const std::string& to) override {
    return result_of(::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  }

  int set_times(const std::string& name, const file_time& access,
                const file_time& modification) override {
    // Writing attributes is allowed on a read-only file too.
    const handle_owner file(::CreateFileA(name.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    if (!file.valid()) return windows::last_error_number();
    const FILETIME access_time = to_filetime(access);
    const FILETIME modification_time = to_filetime(modification);
    return result_of(::SetFileTime(file.get(), nullptr, &access_time, &modification_time));
  }

  // Only the owner's write permission counts: the read-only attribute.
  int set_mode(const std::string& name, std::uint32_t mode) override {
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return windows::last_error_number();
    const DWORD wanted = (mode & 0200) != 0
                             ? attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                             : attributes | FILE_ATTRIBUTE_READONLY;
    if (wanted == attributes) return 0;
    return result_of(::SetFileAttributesA(name.c_str(), wanted));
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
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return windows::last_error_number();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    try {
      out = std::make_unique<win32_held_file>(*this, name);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    return 0;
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
