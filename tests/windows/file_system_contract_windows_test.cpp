// The contract of every file system on the Windows code, under wine, in a
// temporary directory: no links, no marks, no read-only open, renames that
// replace without exchange, each file flushed on its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_system_contract.h"
#include "support/temp_dir.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

class windows_subject final : public contract_subject {
 public:
  file_system& fs() override { return native_file_system(); }
  std::string name(std::string_view entry) const override { return path(entry).string(); }

  void write(std::string_view entry, std::string_view data, bool writable) override {
    const auto written = dir_.write(entry, data);
    if (!writable) {
      ASSERT_TRUE(::SetFileAttributesA(written.string().c_str(), FILE_ATTRIBUTE_READONLY));
    }
  }
  std::optional<std::string> read(std::string_view entry) override {
    std::error_code ignored;
    if (!fs::is_regular_file(path(entry), ignored)) return std::nullopt;
    return read_file(path(entry));
  }
  void rename(std::string_view from, std::string_view to) override {
    fs::rename(path(from), path(to));
  }
  void remove(std::string_view entry) override {
    (void)::SetFileAttributesA(name(entry).c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(path(entry));
  }
  void make_directory(std::string_view entry) override { fs::create_directories(path(entry)); }
  bool make_link(std::string_view, std::string_view) override { return false; }

 private:
  // Windows names: backslashes throughout.
  fs::path path(std::string_view entry) const {
    std::string native(entry);
    std::ranges::replace(native, '/', '\\');
    return dir_ / native;
  }

  temp_dir dir_;
};

class WindowsFileSystemContract : public ::testing::TestWithParam<contract_case> {};

TEST_P(WindowsFileSystemContract, KeepsThePromise) {
  windows_subject subject;
  GetParam().check(subject);
}

INSTANTIATE_TEST_SUITE_P(FileSystem, WindowsFileSystemContract,
                         ::testing::ValuesIn(file_system_contract()), by_promise{});

}  // namespace
}  // namespace kelvor::testing
