#include "platform/windows/wide_names.h"

#include <cerrno>
#include <new>

#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"

namespace kelvor::windows {

namespace {

constexpr char32_t no_character = 0xFFFFFFFF;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character that starts at `pos`, and its length in `length`;
// no_character for an overlong form, a value past U+10FFFF, a missing
// continuation byte or a stray one.
char32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  char32_t value = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    least = 0x10000;
  } else {
    return no_character;
  }
  if (pos + length > text.size()) return no_character;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) return no_character;
    value = (value << 6) | (byte & 0x3F);
  }
  if (value < least || value > 0x10FFFF) return no_character;
  return value;
}

void append_utf8(char32_t value, std::string& out) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The old limit of a path, its terminating null included; a directory's
// is 12 less, room for an 8.3 name inside it.
constexpr std::size_t short_path_limit = MAX_PATH - 12;

// The longest entry of a directory, in UTF-16 units, on NTFS, FAT, exFAT
// and ReFS alike.
constexpr std::size_t max_component_units = 255;

bool starts_with(const std::wstring& text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && std::wstring_view(text).substr(0, prefix.size()) == prefix;
}

// The full path, "\\?\"-prefixed, for a name which, or whose full path, is
// too long for the old calls; the name itself otherwise.
void lengthen(std::wstring& path) {
  if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) return;
  std::wstring full(path.size() + MAX_PATH, L'\0');
  const auto full_path = [&] {
    return windows::system_calls.get_full_path_name(path.c_str(), static_cast<DWORD>(full.size()),
                                                    full.data(), nullptr);
  };
  DWORD length = full_path();
  if (length >= full.size()) {
    full.resize(length);
    length = full_path();
  }
  if (length == 0 || length >= full.size()) return;  // left to the call to refuse
  full.resize(length);
  // A long name may have a short full path ("..\" over a long part); the
  // old calls refuse it all the same.
  if (full.size() < short_path_limit && path.size() < short_path_limit) return;
  if (starts_with(full, L"\\\\")) {
    path = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  } else {
    path = L"\\\\?\\" + full;
  }
}

// Gives `put` the UTF-16 units of the UTF-8 `name` in order; false at the
// first byte sequence that is no character.
template <typename Put>
bool each_unit(std::string_view name, Put put) {
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t length = 0;
    const char32_t value = decode(name, pos, length);
    if (value == no_character) return false;
    pos += length;
    if (value >= 0x10000) {
      put(static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10)));
      put(static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      // An unpaired surrogate goes back as the unit it came from; the
      // pair's two halves written apart are one character again.
      put(static_cast<wchar_t>(value));
    }
  }
  return true;
}

}  // namespace

std::size_t utf8_character_length(std::string_view text, std::size_t pos) noexcept {
  std::size_t length = 0;
  return decode(text, pos, length) == no_character ? 0 : length;
}

bool to_wide(std::string_view name, std::wstring& out) {
  out.clear();
  out.reserve(name.size());
  return each_unit(name, [&](wchar_t unit) { out.push_back(unit); });
}

std::string from_wide(std::wstring_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(name[i]);
    if (is_high_surrogate(unit) && i + 1 < name.size() &&
        is_low_surrogate(static_cast<char16_t>(name[i + 1]))) {
      const char32_t low = static_cast<char16_t>(name[++i]);
      append_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
    } else {
      append_utf8(unit, out);
    }
  }
  return out;
}

// A name and full path within the old limit, the usual case, take no
// memory of the heap, so that a rename back after a failure never fails
// for the lack of it.
wide_path::wide_path(std::string_view name) noexcept {
  std::size_t units = 0;
  std::size_t last_component = 0;
  if (!each_unit(name, [&](wchar_t unit) {
        if (units < short_path_limit) short_[units] = unit;
        ++units;
        last_component = unit == L'\\' || unit == L'/' ? 0 : last_component + 1;
      })) {
    error_ = ENOENT;
    return;
  }
  // No file system Windows mounts holds a longer entry, and the calls
  // would say only that no such file or path is there. (A longer directory
  // part may still go away in "..".)
  if (last_component > max_component_units) {
    error_ = ENAMETOOLONG;
    return;
  }
  if (units < short_path_limit) {
    short_[units] = L'\0';
    wchar_t full[MAX_PATH];
    const DWORD length =
        windows::system_calls.get_full_path_name(short_.data(), MAX_PATH, full, nullptr);
    if (length < short_path_limit) return;  // 0: left to the call to refuse
  }
  try {
    to_wide(name, long_);
    lengthen(long_);
  } catch (const std::bad_alloc&) {
    error_ = ENOMEM;
  }
}

int delete_named(std::string_view name) noexcept {
  const wide_path path(name);
  if (path.error() != 0) return path.error();
  return windows::system_calls.delete_file(path.c_str()) ? 0 : last_error_number();
}

int move_named(std::string_view from, std::string_view to, DWORD flags) noexcept {
  const wide_path source(from);
  const wide_path target(to);
  if (source.error() != 0) return source.error();
  if (target.error() != 0) return target.error();
  return windows::system_calls.move_file_ex(source.c_str(), target.c_str(), flags)
             ? 0
             : last_error_number();
}

}  // namespace kelvor::windows
