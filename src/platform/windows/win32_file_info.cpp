/*
 * Turns Win32's file attributes, times and indexes into the platform's own status, mode and
 * identity values, and works on names as the file system sees them. Queries go through
 * system_calls; status_of needs an open handle, while identity_at opens the name itself just long
 * enough to ask. entry_spelling builds on directory_part: the directory stays as given and only
 * the last component is replaced by what a directory search reports. Failures come back as error
 * numbers, zero identities or the unchanged name, depending on the function.
 */
#include "platform/windows/win32_file_info.h"

#include <new>
#include <string_view>

#include "platform/code_page.h"
#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_handle.h"
#include "platform/windows/wide_names.h"

namespace kelvor::windows {

namespace {

// FILETIME counts 100 ns steps from 1601-01-01; file_time counts from 1970.
constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t epoch_difference_ticks = 116'444'736'000'000'000;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `extension` is ASCII and lower case; a UTF-8 name ends in it only with
// the same ASCII characters, in either case.
bool has_extension(const std::string& name, std::string_view extension) {
  // Without this test the subtraction below would wrap around for a name shorter than the
  // extension.
  if (name.size() < extension.size()) return false;
  const std::string_view tail = std::string_view(name).substr(name.size() - extension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (ascii_lower(tail[i]) != extension[i]) return false;
  }
  return true;
}

}  // namespace

// Division truncates towards zero, so a time before 1970 needs a borrow to keep the nanoseconds
// non-negative: -1 tick gives 0 s and rest -1, which becomes -1 s and 9,999,999 ticks, or
// 999,999,900 ns.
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

// The inverse of from_filetime, cut to whole 100 ns steps: 250 ns becomes 2 ticks.
FILETIME to_filetime(const file_time& time) {
  const auto ticks = static_cast<std::uint64_t>(time.seconds * ticks_per_second +
                                                time.nanoseconds / 100 + epoch_difference_ticks);
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

// Everything is readable, writable unless read-only, executable for
// directories and programs; the owner's bits repeated for group and others.
std::uint32_t mode_from_attributes(const std::string& name, DWORD attributes) {
  std::uint32_t owner = 0400;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) owner |= 0200;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || has_extension(name, ".exe") ||
      has_extension(name, ".com") || has_extension(name, ".bat") || has_extension(name, ".cmd")) {
    owner |= 0100;
  }
  // Copies the owner's bits down: a plain writable file goes from 0600 to 0666, a read-only
  // program from 0500 to 0555.
  return owner | (owner >> 3) | (owner >> 6);
}

// `out` is left untouched when the query fails. `name` serves only for its extension, which
// decides the execute bits.
int status_of(HANDLE handle, const std::string& name, file_status& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!windows::system_calls.get_file_information_by_handle(handle, &info)) {
    return last_error_number();
  }
  out = {};
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.mode = mode_from_attributes(name, info.dwFileAttributes);
  out.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  out.access_time = from_filetime(info.ftLastAccessTime);
  out.modification_time = from_filetime(info.ftLastWriteTime);
  out.identity = {info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return 0;
}

file_identity identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!windows::system_calls.get_file_information_by_handle(handle, &info)) return {};
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

file_identity identity_of(const std::string& name) {
  file_identity identity;
  return identity_at(name, identity) == 0 ? identity : file_identity{};
}

// Asks only for attribute access and shares everything, so that other users of the file are not
// disturbed. FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be opened, and without
// FILE_FLAG_OPEN_REPARSE_POINT a link is followed to its target.
int identity_at(const std::string& name, file_identity& out) {
  out = {};
  const wide_path path(name);
  if (path.error() != 0) return path.error();
  const handle_owner file(windows::system_calls.create_file(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_error_number();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!windows::system_calls.get_file_information_by_handle(file.get(), &info)) {
    // The error is read before `file` goes out of scope, so closing the handle cannot replace it.
    return last_error_number();
  }
  out = {info.dwVolumeSerialNumber,
         (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return 0;
}

// "sub/a.txt" gives "sub/", "C:x" gives "C:" and "x" gives an empty string. The byte after a lead
// byte is skipped because a trail byte can have the value of '\\' and would otherwise pass for a
// separator.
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

std::string entry_spelling(const std::string& name) {
  // A search for a name with '*' or '?' would find other entries.
  if (name.find_first_of("*?") != std::string::npos) return name;
  // A directory part alone ("C:", "sub\\", "..") has no entry of its own.
  std::string spelling = directory_part(name);
  const std::string_view entry = std::string_view(name).substr(spelling.size());
  if (entry.empty() || entry == "." || entry == "..") return name;
  const wide_path path(name);
  if (path.error() != 0) return name;
  WIN32_FIND_DATAW found{};
  const find_handle search(windows::system_calls.find_first_file(path.c_str(), &found));
  if (!search.valid()) return name;
  // cFileName holds the last component alone, hence the directory part kept in `spelling`:
  // "sub/X.VYK" becomes "sub/x.vyk".
  const std::wstring_view spelt = found.cFileName;
  if (spelt.empty()) return name;
  spelling += from_wide(spelt);
  return spelling;
}

bool same_entry_name(const std::string& a, const std::string& b) noexcept {
  // Identical bytes need no conversion, so this also holds for names that to_wide would reject.
  if (a == b) return true;
  try {
    std::wstring wide_a;
    std::wstring wide_b;
    if (!to_wide(a, wide_a) || !to_wide(b, wide_b)) return false;
    // Lengths are passed explicitly; TRUE asks for case to be ignored.
    return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                  static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
  } catch (const std::bad_alloc&) {
    // The function is noexcept, so running out of memory has to be answered: the names count as
    // different.
    return false;
  }
}

}  // namespace kelvor::windows
