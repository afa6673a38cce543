#include "platform/windows/directory_search_windows.h"

#include <windows.h>

namespace kelvor::windows {

namespace {

class find_handle {
 public:
  explicit find_handle(HANDLE handle) : handle_(handle) {}
  ~find_handle() {
    if (valid()) ::FindClose(handle_);
  }
  find_handle(const find_handle&) = delete;
  find_handle& operator=(const find_handle&) = delete;
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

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
