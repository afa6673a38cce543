// The contract of every file system on the tests' fake, as the update's
// tests configure it: as on Linux (renames by exchange, marks, batches),
// and as on a file system without exchange or marks, each file flushed on
// its own.
#include <gtest/gtest.h>

#include "platform/file_system_contract.h"
#include "support/fake_file_system.h"

namespace kelvor::testing {
namespace {

class fake_subject final : public contract_subject {
 public:
  explicit fake_subject(bool like_linux) {
    if (like_linux) {
      fake_.flush_in_batches(8);
    } else {
      fake_.rename_without_exchange();
      fake_.keep_no_marks();
    }
    fake_.add_directory("dir");
  }

  file_system& fs() override { return fake_; }
  std::string name(std::string_view entry) const override { return "dir/" + std::string(entry); }

  // As on disk, with the directories it lies in.
  void write(std::string_view entry, std::string_view data, bool writable) override {
    make_parents(entry);
    fake_.add_file(name(entry), std::string(data), writable ? 0644 : 0444);
  }
  std::optional<std::string> read(std::string_view entry) override {
    const auto node = fake_.node(name(entry));
    if (!node || node->type != fake_node::kind::file) return std::nullopt;
    return node->data;
  }
  void rename(std::string_view from, std::string_view to) override {
    fake_.move_entry(name(from), name(to));
  }
  void remove(std::string_view entry) override { fake_.set_entry(name(entry), nullptr); }
  void make_directory(std::string_view entry) override {
    make_parents(entry);
    if (!fake_.exists(name(entry))) fake_.add_directory(name(entry));
  }
  bool make_link(std::string_view entry, std::string_view target) override {
    fake_.add_link(name(entry), std::string(target));
    return true;
  }

 private:
  void make_parents(std::string_view entry) {
    for (auto slash = entry.find('/'); slash != std::string_view::npos;
         slash = entry.find('/', slash + 1)) {
      if (!fake_.exists(name(entry.substr(0, slash)))) fake_.add_directory(name(entry.substr(0, slash)));
    }
  }

  fake_file_system fake_;
};

class FakeFileSystemContract : public ::testing::TestWithParam<contract_case> {};

TEST_P(FakeFileSystemContract, KeepsThePromiseLikeLinux) {
  fake_subject subject(true);
  GetParam().check(subject);
}

TEST_P(FakeFileSystemContract, KeepsThePromiseWithoutExchangeOrMarks) {
  fake_subject subject(false);
  GetParam().check(subject);
}

INSTANTIATE_TEST_SUITE_P(FileSystem, FakeFileSystemContract,
                         ::testing::ValuesIn(file_system_contract()), by_promise{});

}  // namespace
}  // namespace kelvor::testing
