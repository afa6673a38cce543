#include <windows.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <new>

#include "platform/file_system.h"
#include "platform/windows/held_file_windows.h"
#include "platform/windows/win32_calls.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_file_info.h"
#include "platform/windows/wide_names.h"

namespace kelvor {

namespace {

using windows::wide_path;

class win32_file_system final : public file_system {
 public:
  int status(const std::string& name, file_status& out) override {
    const wide_path path(name);
    if (path.error() != 0) return path.error();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!windows::system_calls.get_file_attributes_ex(path.c_str(), GetFileExInfoStandard, &data)) {
      return windows::last_error_number();
    }
    out = {};
    out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.mode = windows::mode_from_attributes(name, data.dwFileAttributes);
    out.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    out.access_time = windows::from_filetime(data.ftLastAccessTime);
    out.modification_time = windows::from_filetime(data.ftLastWriteTime);
    return 0;
  }

  // Windows links are rare and an update renames whatever the name is; the
  // name is taken as it is, but for its last component, spelt as the
  // directory spells it: a name typed in another case (or in its short
  // form) must not rename the file.
  int resolve_link(const std::string& name, std::string& target) override {
    try {
      target = windows::entry_spelling(name);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    return 0;
  }

  open_result open_stream(const std::string& name, stream_mode mode,
                          const create_options& options) override {
    return open_file_stream(name, mode, options);
  }

  int open_for_update(const std::string& name, access_need,
                      std::unique_ptr<held_file>& out) override {
    return windows::open_held_file(*this, name, out);
  }

  // The held file only reads: the runs that change nothing check the file
  // they opened, whatever its name leads to meanwhile.
  int open_for_reading(const std::string& name, std::unique_ptr<held_file>& out) override {
    return windows::open_held_file(*this, name, out);
  }

  int list_directory(const std::string& path, bool follow_link,
                     std::vector<directory_entry>& out) override {
    return list_native_directory(path, follow_link, out);
  }

  bool names_fold_case() override { return true; }
  bool same_entry_name(const std::string& a, const std::string& b) override {
    return windows::same_entry_name(a, b);
  }
  char path_separator() override { return '\\'; }

  // The C library's own texts; "Unknown error" for numbers it has none for.
  // Windows' library says "Filename too long" where wine's and Linux's say
  // what the tool says on every platform.
  std::string error_text(int error_number) override {
    if (error_number == ENAMETOOLONG) return "File name too long";
    const char* text = std::strerror(error_number);
    return text != nullptr ? text : "Unknown error";
  }
};

}  // namespace

file_system& native_file_system() {
  static win32_file_system fs;
  return fs;
}

}  // namespace kelvor
