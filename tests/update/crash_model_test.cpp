// A machine that stops at any step of any update, or just after it: over the fake file
// system's crash model, every path is cut at every step, once keeping only
// what was flushed and once with a seeded random part of the rest. What the
// cut leaves must hold each file as it was, converted with its bits, or its
// old bytes whole under its backup name; and the same run again over what
// was left must never delete such a backup.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/interrupt_double.h"
#include "support/string_sink.h"
#include "support/fake_file_system.h"
#include "update/recover_backups.h"
#include "support/update_harness.h"

namespace kelvor::testing {
namespace {

const std::string original = "* Vyk:2.0\n1abc\n2def{.ghi\n* plain\n1jkl{.mno\n";

std::string backup_of(const std::string& name) { return name.substr(0, name.size() - 3) + "&&&"; }

struct path_case {
  const char* label = "";
  std::vector<std::string> files = {};
  run_settings settings = {};
  std::size_t files_per_flush = 1;
  std::string stale = {};         // a stale backup of the first file, when not empty
  bool already_converted = false;  // the files are in the layout already
  bool beyond_first_comparison = false;  // compared as written, and put back
  bool marks = true;
  bool exchange = true;  // the file system renames by exchange
  std::vector<fault> faults = {};  // in the run that is cut, not in the next
  // The run puts a file back by exchange (and deletes what it moved aside),
  // so that the case runs the path it names.
  bool exchanges_back = false;
};

void PrintTo(const path_case& c, std::ostream* os) { *os << c.label; }

run_settings keeping() {
  run_settings settings;
  settings.keep_originals = true;
  return settings;
}

run_settings hook(zul_command command) {
  run_settings settings;
  settings.hook_command = command;
  return settings;
}

std::string old_bytes(const path_case& c) {
  return c.already_converted ? converted(original, c.settings) : original;
}

// A file system like the one the case begins on, and one a cut left.
void configure(fake_file_system& fs, const path_case& c) {
  fs.flush_in_batches(c.files_per_flush);
  if (!c.marks) fs.keep_no_marks();
  if (!c.exchange) fs.rename_without_exchange();
}

fake_file_system set_up(const path_case& c) {
  fake_file_system fs;
  configure(fs, c);
  for (const auto& name : c.files) {
    fs.add_file(name, old_bytes(c), 0640);
    if (c.beyond_first_comparison) fs.node(name)->reported_size = 2 * 1024 * 1024;
  }
  if (!c.stale.empty()) fs.add_file(backup_of(c.files.front()), c.stale, 0644);
  for (const auto& f : c.faults) fs.add_fault(f);
  fs.keep_durable_copy();
  return fs;
}

bool holds(const fake_file_system& fs, const std::string& name, const std::string& data) {
  const auto node = fs.node(name);
  return node && node->type == fake_node::kind::file && node->data == data;
}

bool converted_whole(const fake_file_system& fs, const path_case& c, const std::string& name) {
  return holds(fs, name, converted(original, c.settings)) && (fs.node(name)->mode & 0777) != 0;
}

// As it was, converted with its bits, or its old bytes under the backup name;
// and a file with bits is never a part of anything.
void expect_no_loss(const fake_file_system& fs, const path_case& c, const std::string& when) {
  const std::string old = old_bytes(c);
  for (const auto& name : c.files) {
    EXPECT_TRUE(holds(fs, name, old) || converted_whole(fs, c, name) ||
                holds(fs, backup_of(name), old))
        << name << " " << when;
    const auto node = fs.node(name);
    if (node && (node->mode & 0777) != 0) {
      EXPECT_TRUE(node->data == old || node->data == converted(original, c.settings))
          << name << " has its bits but is not whole " << when;
    }
  }
}

void expect_survives_cut(const path_case& c, std::size_t step, std::optional<std::uint32_t> seed) {
  fake_file_system fs = set_up(c);
  fs.cut_at(step, seed);
  run_loop(fs, c.files, c.settings);
  clear_interrupt_for_test();  // a case's signal ends its own run only
  fs.cut_now();
  ASSERT_TRUE(fs.cut_state());
  const std::string when = "after a cut at step " + std::to_string(step) +
                           (seed ? " (seed " + std::to_string(*seed) + ")" : " (flushed only)");
  fake_file_system left;
  configure(left, c);
  fake_file_system::restore(left, *fs.cut_state());
  expect_no_loss(left, c, when);

  // The same run again; and, where marks are kept, a run over a sibling
  // that shares the backup name, which only the mark can stop (without
  // marks, a file whose new entry was lost leaves nothing to tell by).
  fake_file_system again = left;
  run_loop(again, c.files, c.settings);
  expect_no_loss(again, c, when + ", run again");
  fake_file_system sibling = left;
  const std::string first = c.files.front();
  const std::string sibling_name = first.substr(0, first.size() - 3) + "txt";
  if (c.marks) {
    sibling.add_file(sibling_name, original, 0640);
    run_loop(sibling, {sibling_name}, c.settings);
  }
  for (const auto& name : c.files) {
    const std::string backup = backup_of(name);
    if (holds(left, backup, old_bytes(c)) && !converted_whole(left, c, name)) {
      EXPECT_TRUE(holds(again, backup, old_bytes(c))) << backup << " deleted " << when;
      if (name == first) {
        EXPECT_TRUE(holds(sibling, backup, old_bytes(c)))
            << backup << " deleted by " << sibling_name << " " << when;
      }
    }
  }
}

class CrashModel : public ::testing::TestWithParam<path_case> {};

TEST_P(CrashModel, ACutAtAnyStepLosesNoFile) {
  const path_case& c = GetParam();
  fake_file_system whole = set_up(c);
  run_loop(whole, c.files, c.settings);
  clear_interrupt_for_test();
  ASSERT_EQ(whole.exchanges_made() != 0, c.exchanges_back);
  const std::size_t steps = whole.steps();
  ASSERT_GT(steps, 10u);
  // Step steps + 1: just after the run, before anything more is written out.
  for (std::size_t step = 1; step <= steps + 1; ++step) {
    expect_survives_cut(c, step, std::nullopt);
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      expect_survives_cut(c, step, static_cast<std::uint32_t>(step * 7919 + seed));
    }
    if (::testing::Test::HasFailure()) return;  // one step's report is enough
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPath, CrashModel,
    ::testing::Values(
        path_case{.label = "one file", .files = {"a.vyk"}},
        path_case{.label = "keeping the backup", .files = {"a.vyk"}, .settings = keeping()},
        path_case{.label = "keeping the backups of many",
                  .files = {"a.vyk", "b.vyk"},
                  .settings = keeping(),
                  .files_per_flush = 8},
        path_case{.label = "a batch", .files = {"a.vyk", "b.vyk", "c.vyk"}, .files_per_flush = 8},
        path_case{.label = "the hook CREATE",
                  .files = {"a.vyk"},
                  .settings = hook(zul_command::create)},
        path_case{.label = "a stale backup", .files = {"a.vyk"}, .stale = "stale bytes\n"},
        path_case{.label = "a stale backup in a batch",
                  .files = {"a.vyk", "b.vyk"},
                  .files_per_flush = 8,
                  .stale = "stale bytes\n"},
        path_case{.label = "an unchanged file", .files = {"a.vyk"}, .already_converted = true},
        // Put back by exchange: the new file moved aside to the backup
        // name goes once the rename is durable.
        path_case{.label = "an unchanged file compared as written",
                  .files = {"a.vyk"},
                  .already_converted = true,
                  .beyond_first_comparison = true,
                  .exchanges_back = true},
        path_case{.label = "an unchanged file put back without exchange",
                  .files = {"a.vyk"},
                  .already_converted = true,
                  .beyond_first_comparison = true,
                  .exchange = false},
        path_case{.label = "an unchanged batch compared as written",
                  .files = {"a.vyk", "b.vyk"},
                  .files_per_flush = 8,
                  .already_converted = true,
                  .beyond_first_comparison = true,
                  .exchanges_back = true},
        path_case{.label = "no marks", .files = {"a.vyk"}, .marks = false},
        path_case{.label = "no marks in a batch",
                  .files = {"a.vyk", "b.vyk"},
                  .files_per_flush = 8,
                  .marks = false},
        path_case{.label = "a roll-back",
                  .files = {"a.vyk"},
                  .faults = {{fs_op::write, 2, 28, "a.vyk"}},
                  .exchanges_back = true},
        // Nothing of the new file fails: it is closed as given up, and
        // keeps the sign of a half-written file until the old one is back.
        path_case{.label = "a roll-back after a failed read, no marks",
                  .files = {"a.vyk"},
                  .marks = false,
                  .faults = {{fs_op::read, 1, 5, "a.&&&"}},
                  .exchanges_back = true},
        path_case{.label = "a roll-back after a signal, no marks",
                  .files = {"a.vyk"},
                  .marks = false,
                  .faults = {{.op = fs_op::read, .name = "a.&&&", .raise_signal = 15}},
                  .exchanges_back = true},
        path_case{.label = "a roll-back without exchange",
                  .files = {"a.vyk"},
                  .exchange = false,
                  .faults = {{fs_op::write, 2, 28, "a.vyk"}}},
        path_case{.label = "a roll-back in a batch",
                  .files = {"a.vyk", "b.vyk"},
                  .files_per_flush = 8,
                  .faults = {{fs_op::sync_file_system, 1, 5, ""}, {fs_op::sync, 1, 5, "b.vyk"}},
                  .exchanges_back = true}),
    by_label{});

// The recovery of a killed run's file, cut at every step, with the
// rename by exchange and without: the old bytes stay whole under one of the
// two names, and while they are under the backup name nothing lets a
// sibling take that backup for stale.
fake_file_system killed_run(bool exchange) {
  fake_file_system fs;
  if (!exchange) fs.rename_without_exchange();
  fs.add_file("a.vyk", "1ha", 0);
  fs.add_file("a.&&&", original, 0640);
  fs.node("a.&&&")->update_mark = true;
  fs.node("a.&&&")->mark_owner = "a.vyk";
  fs.keep_durable_copy();
  return fs;
}

void expect_recovery_survives_cut(bool exchange, std::size_t step,
                                  std::optional<std::uint32_t> seed) {
  fake_file_system fs = killed_run(exchange);
  fs.cut_at(step, seed);
  string_sink out;
  string_sink err;
  console con{out, err};
  (void)recover_listed_files(std::vector<std::string>{"a.vyk"}, false, con, fs);
  fs.cut_now();
  ASSERT_TRUE(fs.cut_state());
  const std::string when = std::string(exchange ? "" : "without exchange, ") +
                           "after a cut at step " + std::to_string(step) +
                           (seed ? " (seed " + std::to_string(*seed) + ")" : " (flushed only)");
  fake_file_system left;
  fake_file_system::restore(left, *fs.cut_state());
  const bool back = holds(left, "a.vyk", original) && (left.node("a.vyk")->mode & 0777) != 0;
  EXPECT_TRUE(back || holds(left, "a.&&&", original)) << when;
  if (back) return;
  left.add_file("a.txt", original, 0640);
  run_loop(left, {"a.txt"}, run_settings{});
  EXPECT_TRUE(holds(left, "a.&&&", original)) << "a.&&& deleted by a.txt " << when;
}

TEST(CrashModelRecovery, ACutAtAnyStepOfARecoveryLosesNothing) {
  for (const bool exchange : {true, false}) {
    fake_file_system whole = killed_run(exchange);
    string_sink out;
    string_sink err;
    console con{out, err};
    EXPECT_EQ(recover_listed_files(std::vector<std::string>{"a.vyk"}, false, con, whole), 0)
        << err.text();
    ASSERT_EQ(err.text(), "Renamed file a.&&& back to a.vyk\n");
    // By exchange, the half-written file moved aside goes once the rename
    // is durable.
    EXPECT_EQ(whole.exchanges_made() != 0, exchange);
    EXPECT_FALSE(whole.exists("a.&&&"));
    const std::size_t steps = whole.steps();
    for (std::size_t step = 1; step <= steps + 1; ++step) {
      expect_recovery_survives_cut(exchange, step, std::nullopt);
      for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        expect_recovery_survives_cut(exchange, step, static_cast<std::uint32_t>(step * 7919 + seed));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kelvor::testing
