// Names between the tool and the wide ("W") Win32 calls. Inside the tool a
// name is UTF-8; Windows holds it as UTF-16. A name's unpaired surrogate
// (which NTFS allows) travels as the three-byte form UTF-8 would give it,
// so every name Windows can hold comes back to the same UTF-16 unchanged.
// Names are converted whole at the call, never cut. Internal to
// src/platform/windows.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

namespace kelvor::windows {

// The length of the UTF-8 character that starts at `pos` of `text` (an
// unpaired surrogate's three-byte form is one too); 0 when the bytes there
// start no character.
std::size_t utf8_character_length(std::string_view text, std::size_t pos) noexcept;

// UTF-16 for the UTF-8 `name`. False (and `out` unspecified) when `name`
// holds a byte sequence that is no character, which names no file.
// May throw std::bad_alloc only.
bool to_wide(std::string_view name, std::wstring& out);

// UTF-8 for the UTF-16 `name`. May throw std::bad_alloc only.
std::string from_wide(std::wstring_view name);

// A name ready for a wide file call: the name itself while it and its full
// path are within the old limit of 260 characters (so the system reads it as it
// always did: '/', ".", "..", trailing dots and spaces), and otherwise its
// full path behind the "\\?\" prefix, which takes a path of any length the
// file system allows. error() is 0, ENOENT for a name that is no UTF-8,
// ENAMETOOLONG for one whose last entry has more than 255 UTF-16 units,
// or ENOMEM.
class wide_path {
 public:
  explicit wide_path(std::string_view name) noexcept;
  int error() const noexcept { return error_; }
  const wchar_t* c_str() const noexcept { return long_.empty() ? short_.data() : long_.c_str(); }
  std::wstring_view text() const noexcept { return c_str(); }

 private:
  std::array<wchar_t, MAX_PATH> short_{};
  std::wstring long_;
  int error_ = 0;
};

// DeleteFileW of one name: 0 or an error number.
int delete_named(std::string_view name) noexcept;

// MoveFileExW from one name to another with `flags`: 0 or an error number.
int move_named(std::string_view from, std::string_view to, DWORD flags) noexcept;

}  // namespace kelvor::windows
