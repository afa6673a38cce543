// Power cuts beneath the real POSIX code (support/power_cut_model.h): every
// update path runs through the real held file and stream on a temporary
// directory and is cut at every step, once keeping only what was flushed
// and with a few seeded parts of the rest. What a cut leaves must hold each
// file as it was, converted with its bits, or its old bytes under the
// backup name; and the next run (or --recover, then the next run) must
// convert it: a state that blocks every later run is a failure too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <csignal>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/file_loop.h"
#include "platform/file_system.h"
#include "platform/posix/system_calls.h"
#include "run/tree_walk.h"
#include "settings/hook_presets.h"
#include "support/interrupt_double.h"
#include "support/power_cut_model.h"
#include "support/string_sink.h"
#include "support/system_call_faults.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"
#include "update/recover_backups.h"

namespace kelvor::testing {
namespace {

const std::string original = "* Vyk:2.0\n1abc\n2def{.ghi\n* plain\n1jkl{.mno\n";

std::string backup_of(const std::string& name) { return name.substr(0, name.size() - 3) + "&&&"; }

enum class run_kind { update, tree, recovery };

struct power_cut_case {
  const char* label = "";
  std::vector<std::string> files = {"a.vyk"};  // relative to the directory
  run_settings settings = {};
  run_kind kind = run_kind::update;
  std::string stale = {};  // a stale backup of the first file, when not empty
  bool already_converted = false;
  bool big = false;          // compared as it is written, and put back
  bool write_fails = false;  // the first file's conversion fails: a roll-back
  // Its reading fails midway, after some of the new file is written; or a
  // termination signal comes as the new file is created, or midway: a
  // roll-back too.
  bool read_fails = false;
  bool interrupted = false;
  bool interrupted_midway = false;
  // The file system keeps no update marks (user attributes), in the run
  // that is cut and in every run after it: only a new file's missing bits
  // tell that the backup beside it is needed.
  bool marks = true;
  bool sibling = false;      // a sibling's update follows the cut
  unsigned seeds = 3;
  // Long runs of like steps (the writes of a big file) are sampled: the
  // first and last steps, and every eighth between.
  bool sampled = false;
};

void PrintTo(const power_cut_case& c, std::ostream* os) { *os << c.label; }

run_settings hook(zul_command command) {
  run_settings settings;
  settings.hook_command = command;
  return settings;
}

run_settings keeping() {
  run_settings settings;
  settings.keep_originals = true;
  return settings;
}

std::string old_bytes(const power_cut_case& c) {
  std::string text = c.already_converted || c.big ? converted(original) : original;
  if (c.big) {
    while (text.size() < 1024 * 1024 + 1) text += text;
  }
  // Several buffers, so that a read can fail after a part is written.
  if (c.read_fails || c.interrupted_midway) {
    while (text.size() < 200 * 1024) text += text;
  }
  return text;
}

std::string new_bytes(const power_cut_case& c) { return converted(old_bytes(c), c.settings); }

void set_up(const temp_dir& dir, const power_cut_case& c) {
  for (const auto& name : c.files) dir.write(name, old_bytes(c));
  if (!c.stale.empty()) dir.write(backup_of(c.files.front()), c.stale);
  if (c.kind == run_kind::recovery) {
    // A killed run's files: the new one half written, the old one marked.
    const std::string name = c.files.front();
    dir.write(backup_of(name), old_bytes(c));
    const auto backup = dir / backup_of(name);
    const std::string entry = std::filesystem::path(name).filename().string();
    ASSERT_EQ(::setxattr(backup.c_str(), "user.kelvor.updating", entry.data(), entry.size(), 0), 0);
    dir.write(name, "* Vyk:2.0\r\n1ab");
    ::chmod((dir / name).c_str(), 0);
  }
}

std::vector<std::string> full_names(const temp_dir& dir, const std::vector<std::string>& names) {
  std::vector<std::string> full;
  for (const auto& name : names) full.push_back((dir / name).string());
  return full;
}

// The runs after a cut flush nothing to the disk itself: what they leave is
// looked at, never cut, and the many runs stay fast.
class unflushed_disk {
 public:
  unflushed_disk() {
    posix::system_calls.fsync = [](int) { return 0; };
    posix::system_calls.syncfs = [](int) { return 0; };
  }
  ~unflushed_disk() { posix::system_calls = saved_; }
  unflushed_disk(const unflushed_disk&) = delete;
  unflushed_disk& operator=(const unflushed_disk&) = delete;

 private:
  posix::system_call_table saved_ = posix::system_calls;
};

// What the file system of the case does beneath the run: no marks, and the
// failure or signal that sends the run into its roll-back.
void plant(system_call_faults& faults, const power_cut_case& c, bool cut_run) {
  if (!c.marks) {
    for (const system_call call :
         {system_call::fsetxattr, system_call::fgetxattr, system_call::fremovexattr}) {
      faults.fail({call}, ENOTSUP, 1, true);
    }
  }
  if (!cut_run) return;
  const std::string first = std::filesystem::path(c.files.front()).filename();
  if (c.write_fails) faults.fail({system_call::write, first}, EIO);
  // The old file's reads: two for its look before the rename, then the
  // conversion's first, the comparison of the first buffer written, and
  // the conversion's second.
  if (c.read_fails) faults.fail({system_call::pread, first}, EIO, 5);
  if (c.interrupted_midway) {
    faults.before({system_call::pread, first}, [] { raise_interrupt_for_test(SIGTERM); }, 5);
  }
  // The second open of the name creates the new file; the conversion then
  // stops at its first read, with nothing written.
  if (c.interrupted) {
    faults.before({system_call::openat, first}, [] { raise_interrupt_for_test(SIGTERM); }, 2);
  }
}

int run(const temp_dir& dir, const power_cut_case& c, run_kind kind, std::string* said = nullptr) {
  string_sink out;
  string_sink err;
  console con{out, err};
  run_settings settings = c.settings;
  apply_hook_presets(settings);
  if (kind == run_kind::recovery) {
    if (c.kind == run_kind::tree) {
      const std::vector<std::string> root{dir.path().string()};
      return recover_listed_files(root, true, con, native_file_system());
    }
    return recover_listed_files(full_names(dir, c.files), false, con, native_file_system());
  }
  if (kind == run_kind::tree) {
    const walk_rules rules{{}, {}, true};
    const std::vector<std::string> root{dir.path().string()};
    return update_listed_files(root, settings, con, native_file_system(), &rules, nullptr);
  }
  const int status = update_listed_files(full_names(dir, c.files), settings, con,
                                         native_file_system(), nullptr, nullptr);
  if (said != nullptr) *said = err.text();
  return status;
}

struct on_disk {
  std::optional<std::string> data;
  std::uint32_t mode = 0;
};

on_disk look(const temp_dir& dir, const std::string& name) {
  on_disk found;
  struct stat st {};
  const auto path = dir / name;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return found;
  found.mode = st.st_mode & 07777;
  if ((st.st_mode & 0400) == 0) ::chmod(path.c_str(), 0600);
  found.data = read_file(path);
  if ((st.st_mode & 0400) == 0) ::chmod(path.c_str(), st.st_mode & 07777);
  return found;
}

bool converted_whole(const temp_dir& dir, const power_cut_case& c, const std::string& name) {
  const on_disk at = look(dir, name);
  return at.data == new_bytes(c) && (at.mode & 0777) != 0;
}

// As it was, converted with its bits, or its old bytes under the backup
// name; and a file with bits is never a part of anything.
void expect_no_loss(const temp_dir& dir, const power_cut_case& c, const std::string& when) {
  const std::string old = old_bytes(c);
  for (const auto& name : c.files) {
    const on_disk at = look(dir, name);
    const bool as_it_was = at.data == old && (c.kind != run_kind::recovery || at.mode != 0);
    EXPECT_TRUE(as_it_was || converted_whole(dir, c, name) ||
                look(dir, backup_of(name)).data == old)
        << name << " lost " << when;
    if (at.data && (at.mode & 0777) != 0) {
      EXPECT_TRUE(at.data == old || at.data == new_bytes(c))
          << name << " has its bits but is not whole " << when;
    }
  }
}

// The next run converts every file, or a --recover and then the next run
// do; no file is left in the way of later runs.
void expect_mended(const temp_dir& dir, const power_cut_case& c, const std::string& when) {
  const run_kind next = c.kind == run_kind::tree ? run_kind::tree : run_kind::update;
  const auto all_converted = [&] {
    for (const auto& name : c.files) {
      if (!converted_whole(dir, c, name)) return false;
    }
    return true;
  };
  if (run(dir, c, next) != 0 || !all_converted()) {
    EXPECT_EQ(run(dir, c, run_kind::recovery), 0) << "--recover " << when;
    EXPECT_EQ(run(dir, c, next), 0) << "the run after --recover " << when;
  }
  for (const auto& name : c.files) {
    EXPECT_TRUE(converted_whole(dir, c, name)) << name << " not converted " << when;
    if (!c.settings.keep_originals) {
      EXPECT_FALSE(look(dir, backup_of(name)).data) << backup_of(name) << " left " << when;
    }
  }
}

// How a cut is taken: only what was flushed, all but the bytes not
// flushed, or with a seed a random part of the rest.
struct cut_kind {
  std::optional<std::uint32_t> seed;
  bool all_but_bytes = false;
};

void expect_survives_cut(const power_cut_case& c, std::size_t step, cut_kind how) {
  const std::optional<std::uint32_t> seed = how.seed;
  temp_dir dir;
  set_up(dir, c);
  {
    system_call_faults faults;
    plant(faults, c, true);
    power_cut_model model(dir.path());
    if (how.all_but_bytes) {
      model.cut_all_but_bytes_at(step);
    } else {
      model.cut_at(step, seed);
    }
    run(dir, c, c.kind);
    model.leave();
    clear_interrupt_for_test();
  }
  const std::string when = "after a cut at step " + std::to_string(step) +
                           (how.all_but_bytes ? std::string(" (all but the bytes not flushed)")
                            : seed            ? " (seed " + std::to_string(*seed) + ")"
                                              : std::string(" (flushed only)"));
  expect_no_loss(dir, c, when);
  const unflushed_disk fast;
  system_call_faults file_system_after;
  plant(file_system_after, c, false);
  if (c.sibling) {
    // A sibling that shares the backup name: only the mark tells it that
    // the backup is needed.
    const std::string first = c.files.front();
    const std::string sibling = first.substr(0, first.size() - 3) + "txt";
    const std::string backup = backup_of(first);
    const bool needed = look(dir, backup).data == old_bytes(c) && !converted_whole(dir, c, first);
    dir.write(sibling, original);
    power_cut_case other = c;
    other.files = {sibling};
    run(dir, other, run_kind::update);
    if (needed) {
      EXPECT_EQ(look(dir, backup).data, old_bytes(c))
          << backup << " deleted by " << sibling << " " << when;
    }
    std::filesystem::remove(dir / sibling);
  }
  if (!c.marks) {
    // A cut between the rename and the new file's creation leaves the old
    // file only under its backup name, and without a mark nothing names
    // the file it belongs to: the user puts it back.
    for (const auto& name : c.files) {
      if (!look(dir, name).data && look(dir, backup_of(name)).data == old_bytes(c)) {
        std::filesystem::rename(dir / backup_of(name), dir / name);
      }
    }
  }
  expect_mended(dir, c, when);
}

class PowerCut : public ::testing::TestWithParam<power_cut_case> {};

TEST_P(PowerCut, AtAnyStepLosesNoFileAndBlocksNoLaterRun) {
  const power_cut_case& c = GetParam();
  std::size_t steps = 0;
  {
    temp_dir dir;
    if (::setxattr(dir.path().c_str(), "user.kelvor.probe", "1", 1, 0) != 0 &&
        c.kind == run_kind::recovery) {
      GTEST_SKIP() << "this file system keeps no user attributes";
    }
    set_up(dir, c);
    system_call_faults faults;
    plant(faults, c, true);
    power_cut_model model(dir.path());
    std::string said;
    run(dir, c, c.kind, &said);
    clear_interrupt_for_test();
    steps = model.steps();
    model.leave();
    // The case runs the path it names: a roll-back after the new file was
    // written to, or after a signal.
    if (c.read_fails || c.interrupted || c.interrupted_midway) {
      const std::string name = (dir / c.files.front()).string();
      EXPECT_NE(said.find("back to " + name + "\n"), std::string::npos) << said;
      EXPECT_EQ(said.find("Error writing"), std::string::npos) << said;
    }
    if (c.read_fails) {
      EXPECT_NE(said.find("Error reading file"), std::string::npos) << said;
      EXPECT_GT(faults.count({system_call::write, std::filesystem::path(c.files.front()).filename()}),
                0);
    }
  }
  ASSERT_TRUE(steps > 0 || c.already_converted);
  // Step steps + 1: just after the run, before anything more is written out.
  for (std::size_t step = 1; step <= steps + 1; ++step) {
    if (c.sampled && step > 12 && step + 12 < steps && step % 8 != 0) continue;
    expect_survives_cut(c, step, {std::nullopt, false});
    expect_survives_cut(c, step, {.seed = std::nullopt, .all_but_bytes = true});
    for (std::uint32_t seed = 1; seed <= c.seeds; ++seed) {
      expect_survives_cut(c, step, {static_cast<std::uint32_t>(step * 7919 + seed), false});
    }
    if (::testing::Test::HasFailure()) return;  // one step's report is enough
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPath, PowerCut,
    ::testing::Values(
        power_cut_case{.label = "one file"},
        power_cut_case{.label = "keeping the backup", .settings = keeping()},
        power_cut_case{.label = "a batch", .files = {"a.vyk", "b.vyk", "c.vyk"}},
        power_cut_case{.label = "keeping the backups of a batch",
                       .files = {"a.vyk", "b.vyk"},
                       .settings = keeping()},
        power_cut_case{.label = "the hook CREATE", .settings = hook(zul_command::create)},
        power_cut_case{.label = "a stale backup", .stale = "stale bytes\n"},
        power_cut_case{.label = "a stale backup in a batch",
                       .files = {"a.vyk", "b.vyk"},
                       .stale = "stale bytes\n"},
        power_cut_case{.label = "an unchanged file", .already_converted = true},
        power_cut_case{.label = "an unchanged file compared as written",
                       .big = true,
                       .seeds = 0,
                       .sampled = true},
        power_cut_case{.label = "a tree", .files = {"a.vyk", "sub/b.vyk"}, .kind = run_kind::tree},
        power_cut_case{.label = "a roll-back", .write_fails = true},
        power_cut_case{
            .label = "a roll-back in a batch", .files = {"a.vyk", "b.vyk"}, .write_fails = true},
        power_cut_case{.label = "a read failing midway, no marks",
                       .read_fails = true,
                       .marks = false},
        power_cut_case{.label = "a read failing midway in a batch, no marks",
                       .files = {"a.vyk", "b.vyk"},
                       .read_fails = true,
                       .marks = false},
        power_cut_case{.label = "a read failing midway", .read_fails = true},
        power_cut_case{.label = "a signal, no marks", .interrupted = true, .marks = false},
        power_cut_case{
            .label = "a signal midway, no marks", .interrupted_midway = true, .marks = false},
        power_cut_case{.label = "a recovery", .kind = run_kind::recovery},
        power_cut_case{.label = "a sibling after a cut", .sibling = true}),
    by_label{});

}  // namespace
}  // namespace kelvor::testing
