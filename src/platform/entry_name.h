// A name split at its last '/': the directory part (up to and including
// that '/', empty without one) and the entry in it. The rule of POSIX
// names, which the POSIX layer and the tests' in-memory file system follow;
// Windows names have their own (windows/win32_file_info.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvor {

// Where the entry of `name` begins.
inline std::size_t entry_offset(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

inline std::string directory_part(const std::string& name) {
  return name.substr(0, entry_offset(name));
}

}  // namespace kelvor
