/*
 * Expands one wildcard pattern into the entry names the system finds, appending them to the
 * caller's list through a single stateless search object.
 */
#include "platform/windows/directory_search_windows.h"

#include <windows.h>

#include <cerrno>
#include <new>

#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_handle.h"
#include "platform/windows/wide_names.h"

namespace kelvor::windows {

namespace {

class win32_directory_search final : public directory_search {
 public:
  void find_matches(const std::string& pattern, std::vector<std::string>& names) override {
    const wide_path wide_pattern(pattern);
    // Lack of memory is thrown; any other failure, here or in the search, looks like no match.
    if (wide_pattern.error() == ENOMEM) throw std::bad_alloc();
    if (wide_pattern.error() != 0) return;
    WIN32_FIND_DATAW entry{};
    const find_handle search(windows::system_calls.find_first_file(wide_pattern.c_str(), &entry));
    if (!search.valid()) return;
    do {
      // The name comes without the pattern's directory, and "dir\*" also yields "." and "..":
      // callers deal with both.
      names.push_back(from_wide(entry.cFileName));
    } while (windows::system_calls.find_next_file(search.get(), &entry));
  }
};

}  // namespace

directory_search& native_directory_search() {
  static win32_directory_search search;
  return search;
}

}  // namespace kelvor::windows
