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

// The same, with the error number of the open or the query that failed.
int identity_at(const std::string& name, file_identity& out);

// The part of `name` up to and including its last '\\', '/' or drive colon.
std::string directory_part(const std::string& name);

// `name` with its last component spelt as the directory entry it leads to
// is (`X.VYK` over `x.vyk` gives `x.vyk`, a short 8.3 name the long one):
// the file is renamed and created again under the name it has. `name`
// itself when no entry can be read there, or when it holds a wildcard.
// May throw std::bad_alloc only.
std::string entry_spelling(const std::string& name);

// Whether `a` and `b` are the same name to the file system: equal when
// upper-cased as it upper-cases them (CompareStringOrdinal).
bool same_entry_name(const std::string& a, const std::string& b) noexcept;

}  // namespace kelvor::windows
