// A batch whose files lie on two devices (two file systems): a flush of one
// file system puts nothing of the other on stable storage, so each must be
// flushed where the batch relies on it. What a power cut just before a step
// would leave, over the fake file system's crash model, shows whether it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_file_system.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

const std::string original = "* Vyk:2.0\n1abc\n2def{.ghi\n* plain\n1jkl{.mno\n";
constexpr std::uint32_t file_mode = 0640;
// Each device's files after one of the other's, so that no device is only
// ever the first one met.
const std::vector<std::string> files = {"one/a.vyk", "two/c.vyk", "one/b.vyk", "two/d.vyk"};

std::string backup_of(const std::string& name) { return name.substr(0, name.size() - 3) + "&&&"; }

fake_file_system on_two_devices() {
  fake_file_system fs;
  fs.flush_in_batches(8);
  fs.mount("two", 2);
  fs.add_directory("one");
  fs.add_directory("two");
  for (const auto& name : files) fs.add_file(name, original, file_mode);
  fs.keep_durable_copy();
  return fs;
}

// What stays of the run's files after a power cut just before the call
// `entry` (as the log names it): only what was flushed.
std::optional<fake_file_system> cut_just_before(const std::string& entry) {
  fake_file_system whole = on_two_devices();
  EXPECT_EQ(run_loop(whole, files).status, 0);
  const auto& log = whole.log();
  const auto at = std::find(log.begin(), log.end(), entry);
  if (at == log.end()) {
    ADD_FAILURE() << "the run makes no call " << entry;
    return std::nullopt;
  }
  fake_file_system cut = on_two_devices();
  cut.cut_at(static_cast<std::size_t>(at - log.begin()) + 1);
  (void)run_loop(cut, files);
  if (!cut.cut_state()) return std::nullopt;
  fake_file_system left;
  fake_file_system::restore(left, *cut.cut_state());
  return left;
}

TEST(BatchOnTwoDevices, EachDevicesMarksAreDurableBeforeAnyOfItsFilesIsRenamed) {
  for (const auto& name : files) {
    const auto left = cut_just_before("rename_file " + name);
    ASSERT_TRUE(left) << name;
    const auto node = left->node(name);
    ASSERT_TRUE(node) << name;
    EXPECT_TRUE(node->update_mark) << name << " renamed before its mark was durable";
  }
}

TEST(BatchOnTwoDevices, EachDevicesNewFilesAreDurableBeforeAnyOfItsBackupsGoes) {
  for (const auto& name : files) {
    const auto left = cut_just_before("remove_file " + backup_of(name));
    ASSERT_TRUE(left) << name;
    const auto node = left->node(name);
    ASSERT_TRUE(node) << name;
    EXPECT_EQ(node->data, converted(original)) << name << ": its backup went before it was durable";
    EXPECT_EQ(node->mode, file_mode) << name;
  }
}

}  // namespace
}  // namespace kelvor::testing
