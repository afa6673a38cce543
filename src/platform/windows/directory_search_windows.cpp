#include "platform/windows/directory_search_windows.h"

#include <windows.h>

#include "platform/windows/win32_handle.h"

namespace kelvor::windows {

namespace {

class win32_directory_search final : public directory_search {
 public:
  void find_matches(const std::string& pattern, std::vector<std::string>& names) override {
    WIN32_FIND_DATAA entry{};
    const find_handle search(::FindFirstFileA(pattern.c_str(), &entry));
    if (!search.valid()) return;
    do {
      names.emplace_back(entry.cFileName);
    } while (::FindNextFileA(search.get(), &entry));
  }
};

}  // namespace

directory_search& native_directory_search() {
  static win32_directory_search search;
  return search;
}

}  // namespace kelvor::windows
