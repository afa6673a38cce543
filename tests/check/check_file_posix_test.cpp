// --check and --diff of one file on the real POSIX file system, where the
// name can change between the look at it and the open: the file checked is
// the file opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check/check_file.h"
#include "support/memory_stream.h"
#include "support/string_sink.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// The machine's file system, with something done to the names just before
// the check opens its file: another process swapping the file meanwhile.
class swapping_file_system final : public file_system {
 public:
  explicit swapping_file_system(std::function<void()> swap) : swap_(std::move(swap)) {}

  int status(const std::string& name, file_status& out) override {
    return real_.status(name, out);
  }
  int resolve_link(const std::string& name, std::string& target) override {
    return real_.resolve_link(name, target);
  }
  int follow_link(const std::string& name, std::string& target,
                  std::optional<std::uint32_t>& lender) override {
    return real_.follow_link(name, target, lender);
  }
  open_result open_stream(const std::string& name, stream_mode mode,
                          const create_options& options) override {
    return real_.open_stream(name, mode, options);
  }
  int open_for_update(const std::string& name, access_need need,
                      std::unique_ptr<held_file>& out) override {
    return real_.open_for_update(name, need, out);
  }
  int open_for_reading(const std::string& name, std::unique_ptr<held_file>& out) override {
    swap_();
    return real_.open_for_reading(name, out);
  }
  int list_directory(const std::string& path, bool follow_link,
                     std::vector<directory_entry>& out) override {
    return real_.list_directory(path, follow_link, out);
  }
  std::string error_text(int error_number) override { return real_.error_text(error_number); }

 private:
  file_system& real_ = native_file_system();
  std::function<void()> swap_;
};

struct swap_case {
  const char* label;
  std::function<void(const fs::path&)> put_in_place;  // of the regular file looked at
};

// A pipe opened without waiting reads as empty, a directory fails to read:
// read, either would pass for a file checked.
const swap_case swap_cases[] = {
    {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
    {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
};

class CheckOfASwappedName : public ::testing::TestWithParam<swap_case> {};

TEST_P(CheckOfASwappedName, ANonRegularFileSwappedInBeforeTheOpenIsPassedOverUnread) {
  temp_dir dir;
  const fs::path file = dir.write("a.vyk", "1abc{.def\n");
  swapping_file_system swapping([&] {
    fs::remove(file);
    GetParam().put_in_place(file);
  });
  for (const check_kind kind : {check_kind::list, check_kind::diff}) {
    if (!fs::exists(file)) dir.write("a.vyk", "1abc{.def\n");
    std::string listed;
    auto listing = make_memory_writer(listed);
    string_sink err;
    exit_status status;
    check_context context{err, swapping, status, *listing, kind};
    run_settings settings;
    settings.break_at_fields = true;
    EXPECT_EQ(check_file(file.string(), settings, context), file_outcome::passed_over);
    listing->close();
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(listed, "");
    EXPECT_EQ(status.value(), 0);
    fs::remove_all(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Swaps, CheckOfASwappedName, ::testing::ValuesIn(swap_cases), by_label());

}  // namespace
}  // namespace kelvor::testing
