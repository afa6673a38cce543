// The contract of every file system on the POSIX code, in a temporary
// directory: with renameat2's flags, and as on a file system without them
// (the renames' fallbacks).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/file_system_contract.h"
#include "support/system_call_faults.h"
#include "support/temp_dir.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

class posix_subject final : public contract_subject {
 public:
  explicit posix_subject(bool with_rename2) {
    if (!with_rename2) calls_.emplace().refuse_rename_flags();
  }
  posix_subject(const posix_subject&) = delete;
  posix_subject& operator=(const posix_subject&) = delete;

  file_system& fs() override { return native_file_system(); }
  std::string name(std::string_view entry) const override { return (dir_ / entry).string(); }

  void write(std::string_view entry, std::string_view data, bool writable) override {
    const auto path = dir_.write(entry, data);
    ASSERT_EQ(::chmod(path.c_str(), writable ? 0644 : 0444), 0);
  }
  std::optional<std::string> read(std::string_view entry) override {
    const auto path = dir_ / entry;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // A half-written file has no bits: a user other than root reads it only
    // once given them for the look.
    const bool unreadable = (st.st_mode & 0400) == 0;
    if (unreadable) ::chmod(path.c_str(), 0600);
    std::string data = dir_.read(entry);
    if (unreadable) ::chmod(path.c_str(), st.st_mode & 07777);
    return data;
  }
  void rename(std::string_view from, std::string_view to) override {
    fs::rename(dir_ / from, dir_ / to);
  }
  void remove(std::string_view entry) override { fs::remove(dir_ / entry); }
  void make_directory(std::string_view entry) override { fs::create_directories(dir_ / entry); }
  bool make_link(std::string_view entry, std::string_view target) override {
    fs::create_symlink(target, dir_ / entry);
    return true;
  }

 private:
  // Without renameat2's flags: a file system that passes none through,
  // played beneath the real code.
  std::optional<system_call_faults> calls_;
  temp_dir dir_;
};

class PosixFileSystemContract : public ::testing::TestWithParam<contract_case> {};

TEST_P(PosixFileSystemContract, KeepsThePromise) {
  posix_subject subject(true);
  GetParam().check(subject);
}

TEST_P(PosixFileSystemContract, KeepsThePromiseWithoutRenameat2) {
  posix_subject subject(false);
  GetParam().check(subject);
}

INSTANTIATE_TEST_SUITE_P(FileSystem, PosixFileSystemContract,
                         ::testing::ValuesIn(file_system_contract()), by_promise{});

}  // namespace
}  // namespace kelvor::testing
