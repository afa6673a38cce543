// What Win32 tells of a file, in the terms of platform/file_status.h: times,
// the permission bits that the attributes stand for, the identity (volume
// and file index), and the directory part of a name. Internal to
// src/platform/windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/file_status.h"

namespace kelvor::windows {

file_time from_filetime(const FILETIME& time);
FILETIME to_filetime(const file_time& time);

// The permission bits Windows' C library reports for `attributes` of `name`.
std::uint32_t mode_from_attributes(const std::string& name, DWORD attributes);

// The status of the open file `handle`, known as `name`: 0 or an error number.
int status_of(HANDLE handle, const std::string& name, file_status& out);

// The identity of the open file `handle`; zero when it cannot be had.
file_identity identity_of(HANDLE handle);

// The identity of what `name` leads to now; zero when nothing can be opened
// there.
file_identity identity_of(const std::string& name);

// The part of `name` up to and including its last '\\', '/' or drive colon.
std::string directory_part(const std::string& name);

}  // namespace kelvor::windows
