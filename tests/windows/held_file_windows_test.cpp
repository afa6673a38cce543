// The held file of the Win32 platform layer: a claim that a second holder
// is refused, a new file claimed until it is written, and no step that
// renames, deletes or reads a file that its name no longer leads to.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/held_file.h"
#include "platform/windows/by_name_windows.h"
#include "support/temp_dir.h"

namespace kelvor {
namespace {

using testing::temp_dir;

class HeldFile : public ::testing::Test {
 protected:
  std::string name(const char* entry) const { return (dir / entry).string(); }

  std::unique_ptr<held_file> hold(const char* entry) {
    std::unique_ptr<held_file> held;
    EXPECT_EQ(files.open_for_update(name(entry), access_need::read_write, held), 0) << entry;
    return held;
  }

  std::unique_ptr<held_file> claimed(const char* entry) {
    auto held = hold(entry);
    if (held) {
      EXPECT_EQ(held->claim(), 0) << entry;
    }
    return held;
  }

  // Puts another file under `entry`, as someone else's rename would.
  void swap_in_another_file(const char* entry) {
    ASSERT_EQ(windows::rename_file(name(entry), name("moved.away")), 0);
    dir.write(entry, "someone else's\n");
  }

  temp_dir dir;
  file_system& files = native_file_system();
};

TEST_F(HeldFile, ASecondClaimIsBusyUntilTheFirstGoes) {
  dir.write("a.vyk", "old\n");
  auto first = claimed("a.vyk");
  auto second = hold("a.vyk");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->claim(), 16);

  // The claim follows the file through its rename.
  ASSERT_EQ(first->rename_to(name("a.&&&")), 0);
  auto at_backup = hold("a.&&&");
  ASSERT_TRUE(at_backup);
  EXPECT_EQ(at_backup->claim(), 16);

  first.reset();
  EXPECT_EQ(at_backup->claim(), 0);
}

TEST_F(HeldFile, ClaimIsRefusedWhenTheNameLeadsElsewhere) {
  dir.write("a.vyk", "old\n");
  auto held = hold("a.vyk");
  ASSERT_TRUE(held);
  swap_in_another_file("a.vyk");
  EXPECT_EQ(held->claim(), 16);
  EXPECT_EQ(dir.read("a.vyk"), "someone else's\n");
}

// Each step of an update after the claim, with the file's name taken by
// another file in between: the step is refused and nothing moves.
TEST_F(HeldFile, StepsRefuseANameSwappedSinceTheClaim) {
  struct step_case {
    const char* label;
    int (*step)(held_file&, const std::string& to);
  };
  const step_case steps[] = {
      {"rename_to", [](held_file& held, const std::string& to) { return held.rename_to(to); }},
      {"replace", [](held_file& held, const std::string& to) { return held.replace(to); }},
      {"remove", [](held_file& held, const std::string&) { return held.remove(); }},
      {"read_stream",
       [](held_file& held, const std::string&) {
         return held.read_stream(stream_mode::read_text).error;
       }},
      {"sync_contents", [](held_file& held, const std::string&) { return held.sync_contents(); }},
  };
  for (const auto& c : steps) {
    temp_dir trial;
    trial.write("a.vyk", "old\n");
    std::unique_ptr<held_file> held;
    ASSERT_EQ(files.open_for_update((trial / "a.vyk").string(), access_need::read_write, held), 0);
    ASSERT_EQ(held->claim(), 0);
    ASSERT_EQ(windows::rename_file((trial / "a.vyk").string(), (trial / "moved.away").string()),
              0);
    trial.write("a.vyk", "someone else's\n");

    EXPECT_EQ(c.step(*held, (trial / "a.&&&").string()), 16) << c.label;
    EXPECT_EQ(trial.read("a.vyk"), "someone else's\n") << c.label;
    EXPECT_EQ(trial.read("moved.away"), "old\n") << c.label;
    EXPECT_FALSE(trial.exists("a.&&&")) << c.label;
  }
}

TEST_F(HeldFile, RenameNeverReplaces) {
  dir.write("a.vyk", "old\n");
  dir.write("a.&&&", "another run's backup\n");
  auto held = claimed("a.vyk");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->rename_to(name("a.&&&")), 17);
  EXPECT_EQ(dir.read("a.vyk"), "old\n");
  EXPECT_EQ(dir.read("a.&&&"), "another run's backup\n");
}

TEST_F(HeldFile, NewFileIsClaimedUntilItsStreamIsClosed) {
  dir.write("a.vyk", "old\n");
  auto held = claimed("a.vyk");
  ASSERT_TRUE(held);
  file_status status;
  ASSERT_EQ(held->status(status), 0);
  ASSERT_EQ(held->rename_to(name("a.&&&")), 0);
  auto output = held->create_successor(name("a.vyk"), stream_mode::write_binary, {status});
  ASSERT_TRUE(output.stream) << output.error;

  auto other = hold("a.vyk");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->claim(), 16) << "half written";
  other.reset();

  EXPECT_EQ(output.stream->put('x'), 'x');
  EXPECT_EQ(output.stream->close(), 0);
  other = hold("a.vyk");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->claim(), 0) << "complete";
}

// A deleted file's name is free at once, though another handle may still
// hold the file open: the next run's rename to it must not fail.
TEST_F(HeldFile, RemovedNameIsFreeAtOnce) {
  dir.write("a.&&&", "done with\n");
  dir.write("a.vyk", "next\n");
  auto backup = claimed("a.&&&");
  ASSERT_TRUE(backup);
  ASSERT_EQ(backup->remove(), 0);
  EXPECT_FALSE(dir.exists("a.&&&"));
  auto next = claimed("a.vyk");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->rename_to(name("a.&&&")), 0);
  EXPECT_EQ(dir.read("a.&&&"), "next\n");
}

TEST_F(HeldFile, PartialOutputIsDeletedOnlyWhileItsNameLeadsToIt) {
  dir.write("a.vyk", "old\n");
  auto held = claimed("a.vyk");
  ASSERT_TRUE(held);
  file_status status;
  ASSERT_EQ(held->status(status), 0);
  ASSERT_EQ(held->rename_to(name("a.&&&")), 0);
  auto output = held->create_successor(name("a.vyk"), stream_mode::write_binary, {status});
  ASSERT_TRUE(output.stream) << output.error;
  EXPECT_EQ(output.stream->close(), 0);

  swap_in_another_file("a.vyk");
  EXPECT_EQ(held->remove_successor(name("a.vyk")), 16);
  EXPECT_EQ(dir.read("a.vyk"), "someone else's\n");

  ASSERT_EQ(windows::remove_file(name("a.vyk")), 0);
  ASSERT_EQ(windows::rename_file(name("moved.away"), name("a.vyk")), 0);
  EXPECT_EQ(held->remove_successor(name("a.vyk")), 0);
  EXPECT_FALSE(dir.exists("a.vyk"));
}

TEST_F(HeldFile, ReadOnlyFileIsHeldAndClaimedButRefusedByTheAccessTest) {
  dir.write("a.vyk", "old\n");
  ASSERT_TRUE(::SetFileAttributesA(name("a.vyk").c_str(), FILE_ATTRIBUTE_READONLY));
  auto held = claimed("a.vyk");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->access_test(access_need::read_write), 13);
}

}  // namespace
}  // namespace kelvor
