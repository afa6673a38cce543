// The Win32 calls through which this layer reaches the file system, the
// working directory and the processor count: one table of function
// pointers, each the system's own function unless a test has put another
// in its place (to fail a call with an error of its choosing at an
// occurrence of its choosing, or to see the order in which calls are
// made). The calls keep Win32's own terms: a failure is told by the
// result and GetLastError. Internal to src/platform/windows and its tests.
//
// Left out, and called directly: the console and the standard handles,
// the console's control handler, the command line and the module's name,
// and the text conversions and comparisons. None of them touches a file
// the run updates.
//
// Threads: entries are read from any thread and changed only by a test
// while no other thread makes a call.
#pragma once

#include <windows.h>

namespace kelvor::windows {

struct win32_calls {
  // Files and their handles.
  HANDLE (*create_file)(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE template_file) =
      [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
         DWORD disposition, DWORD flags, HANDLE template_file) {
        return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
      };
  BOOL (*close_handle)(HANDLE handle) = [](HANDLE handle) { return ::CloseHandle(handle); };
  BOOL (*read_file)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED at) =
      [](HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED at) {
        return ::ReadFile(file, buffer, size, got, at);
      };
  BOOL (*write_file)(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                     LPOVERLAPPED at) =
      [](HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED at) {
        return ::WriteFile(file, buffer, size, written, at);
      };
  BOOL (*flush_file_buffers)(HANDLE file) = [](HANDLE file) { return ::FlushFileBuffers(file); };
  BOOL (*lock_file_ex)(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                       LPOVERLAPPED at) =
      [](HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
        return ::LockFileEx(file, flags, reserved, low, high, at);
      };
  BOOL (*unlock_file_ex)(HANDLE file, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) =
      [](HANDLE file, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
        return ::UnlockFileEx(file, reserved, low, high, at);
      };

  // Attributes, status and identity.
  DWORD (*get_file_attributes)(LPCWSTR name) = [](LPCWSTR name) {
    return ::GetFileAttributesW(name);
  };
  BOOL (*get_file_attributes_ex)(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID out) =
      [](LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID out) {
        return ::GetFileAttributesExW(name, level, out);
      };
  BOOL (*get_file_information_by_handle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION out) =
      [](HANDLE file, LPBY_HANDLE_FILE_INFORMATION out) {
        return ::GetFileInformationByHandle(file, out);
      };
  BOOL (*get_file_information_by_handle_ex)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                            LPVOID out, DWORD size) =
      [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID out, DWORD size) {
        return ::GetFileInformationByHandleEx(file, kind, out, size);
      };
  BOOL (*set_file_information_by_handle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                         LPVOID in, DWORD size) =
      [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID in, DWORD size) {
        return ::SetFileInformationByHandle(file, kind, in, size);
      };

  // Names: renames, deletions, full paths, temporary files, the working
  // directory.
  BOOL (*move_file_ex)(LPCWSTR from, LPCWSTR to, DWORD flags) =
      [](LPCWSTR from, LPCWSTR to, DWORD flags) { return ::MoveFileExW(from, to, flags); };
  BOOL (*delete_file)(LPCWSTR name) = [](LPCWSTR name) { return ::DeleteFileW(name); };
  DWORD (*get_full_path_name)(LPCWSTR name, DWORD size, LPWSTR out, LPWSTR* file_part) =
      [](LPCWSTR name, DWORD size, LPWSTR out, LPWSTR* file_part) {
        return ::GetFullPathNameW(name, size, out, file_part);
      };
  DWORD (*get_temp_path)(DWORD size, LPWSTR out) = [](DWORD size, LPWSTR out) {
    return ::GetTempPathW(size, out);
  };
  UINT (*get_temp_file_name)(LPCWSTR directory, LPCWSTR prefix, UINT unique, LPWSTR out) =
      [](LPCWSTR directory, LPCWSTR prefix, UINT unique, LPWSTR out) {
        return ::GetTempFileNameW(directory, prefix, unique, out);
      };
  DWORD (*get_current_directory)(DWORD size, LPWSTR out) = [](DWORD size, LPWSTR out) {
    return ::GetCurrentDirectoryW(size, out);
  };

  // Directory listings.
  HANDLE (*find_first_file)(LPCWSTR pattern, LPWIN32_FIND_DATAW entry) =
      [](LPCWSTR pattern, LPWIN32_FIND_DATAW entry) { return ::FindFirstFileW(pattern, entry); };
  BOOL (*find_next_file)(HANDLE search, LPWIN32_FIND_DATAW entry) =
      [](HANDLE search, LPWIN32_FIND_DATAW entry) { return ::FindNextFileW(search, entry); };
  BOOL (*find_close)(HANDLE search) = [](HANDLE search) { return ::FindClose(search); };

  // The processors the process may use.
  BOOL (*get_process_affinity_mask)(HANDLE process, PDWORD_PTR process_mask,
                                    PDWORD_PTR system_mask) =
      [](HANDLE process, PDWORD_PTR process_mask, PDWORD_PTR system_mask) {
        return ::GetProcessAffinityMask(process, process_mask, system_mask);
      };
  void (*get_system_info)(LPSYSTEM_INFO out) = [](LPSYSTEM_INFO out) { ::GetSystemInfo(out); };
};

// The table every call of this layer goes through; constant-initialised, so
// it holds the system's functions before any code runs.
extern win32_calls system_calls;

}  // namespace kelvor::windows
