// The Win32 layer beneath the table of calls: the order in which a new
// file's data, its attribute and its flushes reach the system, a failed
// flush or close, the flush beside a stale backup, a backup made just
// before the rename, every call of an update (and of its roll-back)
// failing at every occurrence, the processor count and the working
// directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/processor_count.h"
#include "platform/working_directory.h"
#include "update/recover_backups.h"
#include "support/string_sink.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"
#include "win32_faults.h"

namespace kelvor {
namespace {

using testing::call_fault;
using testing::calls_restored;
using testing::cat;
using testing::run_loop;
using testing::temp_dir;
using windows::system_calls;
using windows::win32_calls;

const std::string old_bytes = "1abc\n* plain\n1def\n";
const std::string new_bytes = "1abc\r\n* plain\r\n1def\r\n";

// What the new file of an update goes through, in order.
enum class step { written, flushed, made_writable, closed };

struct new_file_log {
  win32_calls real;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::vector<step> steps;
  // Fails the n-th flush of the new file, or its close, with `code`.
  int failing_flush = 0;
  bool failing_close = false;
  DWORD code = ERROR_DISK_FULL;
  int flushes = 0;
};
new_file_log watched;

// Watches the file created anew (CREATE_NEW: an update's new file).
void watch_new_file() {
  watched = {};
  watched.real = system_calls;
  system_calls.create_file = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE template_file) {
    const HANDLE handle =
        watched.real.create_file(name, access, share, security, disposition, flags, template_file);
    if (disposition == CREATE_NEW) watched.handle = handle;
    return handle;
  };
  system_calls.write_file = [](HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                               LPOVERLAPPED at) {
    if (file == watched.handle) watched.steps.push_back(step::written);
    return watched.real.write_file(file, buffer, size, written, at);
  };
  system_calls.flush_file_buffers = [](HANDLE file) -> BOOL {
    if (file != watched.handle) return watched.real.flush_file_buffers(file);
    if (++watched.flushes == watched.failing_flush) {
      ::SetLastError(watched.code);
      return FALSE;
    }
    watched.steps.push_back(step::flushed);
    return watched.real.flush_file_buffers(file);
  };
  system_calls.set_file_information_by_handle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                   LPVOID in, DWORD size) {
    if (file == watched.handle && kind == FileBasicInfo &&
        (static_cast<FILE_BASIC_INFO*>(in)->FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
      watched.steps.push_back(step::made_writable);
    }
    return watched.real.set_file_information_by_handle(file, kind, in, size);
  };
  // A close that fails still lets go of the handle, as a write-back error
  // reported at the close does.
  system_calls.close_handle = [](HANDLE handle) -> BOOL {
    if (handle != watched.handle) return watched.real.close_handle(handle);
    watched.handle = INVALID_HANDLE_VALUE;
    watched.steps.push_back(step::closed);
    const BOOL closed = watched.real.close_handle(handle);
    if (!watched.failing_close) return closed;
    ::SetLastError(watched.code);
    return FALSE;
  };
}

bool read_only(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The new file loses its read-only attribute, the sign of a file left half
// written, only once its data are on stable storage, and the attribute is
// flushed in turn before the backup goes: a power cut never leaves a
// writable, partial file beside a backup that the next run deletes as stale.
TEST(Win32Calls, TheNewFileIsFlushedBeforeAndAfterItBecomesWritable) {
  struct order_case {
    const char* label;
    run_settings settings;
  };
  run_settings stamps;
  stamps.preserve_stamps = true;
  run_settings kept;
  kept.keep_originals = true;
  const order_case cases[] = {{"plain", {}}, {"-p", stamps}, {"-k", kept}};
  for (const auto& c : cases) {
    temp_dir dir;
    const std::string name = (dir / "a.vyk").string();
    dir.write("a.vyk", old_bytes);
    const calls_restored restored;
    watch_new_file();
    const auto outcome = run_loop(native_file_system(), {name}, c.settings);
    ASSERT_EQ(outcome.status, 0) << c.label << ": " << outcome.err;
    ASSERT_EQ(dir.read("a.vyk"), new_bytes) << c.label;

    const auto& steps = watched.steps;
    const auto writable = std::find(steps.begin(), steps.end(), step::made_writable);
    ASSERT_NE(writable, steps.end()) << c.label;
    ASSERT_EQ(std::count(steps.begin(), steps.end(), step::made_writable), 1) << c.label;
    const auto last_write =
        std::find(steps.rbegin(), steps.rend(), step::written).base() - 1;
    ASSERT_LT(last_write, writable) << c.label;
    EXPECT_NE(std::find(last_write, writable, step::flushed), writable)
        << c.label << ": the data are flushed before the attribute goes";
    const auto closed = std::find(writable, steps.end(), step::closed);
    EXPECT_NE(std::find(writable, closed, step::flushed), closed)
        << c.label << ": the attribute is flushed before the close";
  }
}

// The same order when the file is completed at its close, not synced.
TEST(Win32Calls, AFileCompletedAtItsCloseIsFlushedAsASyncedOneIs) {
  temp_dir dir;
  const calls_restored restored;
  watch_new_file();
  auto opened = open_file_stream((dir / "new").string(), stream_mode::write_binary,
                                 {.exclusive = true, .read_only_until_complete = true});
  ASSERT_TRUE(opened.stream) << opened.error;
  for (const char c : std::string_view("data")) opened.stream->put(c);
  ASSERT_EQ(opened.stream->close(), 0);
  EXPECT_EQ(watched.steps, (std::vector<step>{step::written, step::flushed, step::made_writable,
                                              step::flushed, step::closed}));
  EXPECT_FALSE(read_only(dir / "new"));
}

// Either flush of the new file, or its close, failing: the update is rolled
// back and says why, and nothing is left read-only.
TEST(Win32Calls, AFailedFlushOrCloseOfTheNewFileRollsTheUpdateBack) {
  struct failure_case {
    const char* label;
    int flush;
    bool close;
    const char* message;
  };
  const failure_case cases[] = {
      {"the data's flush", 1, false, "Error writing file %\n"},
      {"the attribute's flush", 2, false, "Error writing file %\n"},
      {"the close", 0, true, "Error closing file %: No space left on device\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    const std::string name = (dir / "a.vyk").string();
    const std::string backup = (dir / "a.&&&").string();
    dir.write("a.vyk", old_bytes);
    const calls_restored restored;
    watch_new_file();
    watched.failing_flush = c.flush;
    watched.failing_close = c.close;
    const auto outcome = run_loop(native_file_system(), {name});
    std::string message = c.message;
    message.replace(message.find('%'), 1, name);
    EXPECT_EQ(outcome.status, 1) << c.label;
    EXPECT_EQ(outcome.err, cat(message, "Renamed file ", backup, " back to ", name, "\n"))
        << c.label;
    EXPECT_EQ(dir.read("a.vyk"), old_bytes) << c.label;
    EXPECT_FALSE(dir.exists("a.&&&")) << c.label;
    EXPECT_FALSE(read_only(dir / "a.vyk")) << c.label;
  }
}

// Whether the target of each rename that replaces was read-only at that
// moment; as Windows itself does (wine does not), such a rename is refused,
// and so is the deletion of a read-only file.
struct replace_log {
  win32_calls real;
  std::vector<bool> over_read_only;
  bool refuse_all = false;  // every rename that replaces fails, read-only target or not
};
replace_log replaces;

void refuse_to_replace_read_only_files() {
  replaces = {};
  replaces.real = system_calls;
  system_calls.move_file_ex = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) {
      const DWORD attributes = replaces.real.get_file_attributes(to);
      const bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_READONLY) != 0;
      replaces.over_read_only.push_back(read_only);
      if (read_only || replaces.refuse_all) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
    }
    return replaces.real.move_file_ex(from, to, flags);
  };
  system_calls.delete_file = [](LPCWSTR name) -> BOOL {
    const DWORD attributes = replaces.real.get_file_attributes(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return replaces.real.delete_file(name);
  };
}

// A conversion that fails without a failed write (its read fails) gives up
// its new file: it stays read-only, the sign of a half-written file, until
// the old file is renamed back over it, so that a kill before leaves no
// writable part beside a backup that the next run would delete as stale.
// The roll-back says and does what it always did.
TEST(Win32Calls, AFailedReadLeavesTheNewFileReadOnlyUntilTheOldOneIsBack) {
  temp_dir dir;
  const std::string name = (dir / "a.vyk").string();
  const std::string backup = (dir / "a.&&&").string();
  dir.write("a.vyk", old_bytes);
  const calls_restored restored;
  refuse_to_replace_read_only_files();
  const call_fault<&win32_calls::read_file> failing_read(1, ERROR_READ_FAULT, FALSE);
  const auto outcome = run_loop(native_file_system(), {name});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            cat("Error reading file ", backup, "\n", "Renamed file ", backup, " back to ", name,
                "\n"));
  ASSERT_FALSE(replaces.over_read_only.empty());
  EXPECT_TRUE(replaces.over_read_only.front()) << "the new file was completed before";
  EXPECT_EQ(dir.read("a.vyk"), old_bytes);
  EXPECT_FALSE(dir.exists("a.&&&"));
  EXPECT_FALSE(read_only(dir / "a.vyk"));
}

// When the rename back fails even without the attribute, the part gets it
// back and stays: the sign that the backup beside it is needed.
TEST(Win32Calls, ARollBackThatCannotRenameLeavesThePartReadOnly) {
  temp_dir dir;
  const std::string name = (dir / "a.vyk").string();
  const std::string backup = (dir / "a.&&&").string();
  dir.write("a.vyk", old_bytes);
  const calls_restored restored;
  refuse_to_replace_read_only_files();
  replaces.refuse_all = true;
  const call_fault<&win32_calls::read_file> failing_read(1, ERROR_READ_FAULT, FALSE);
  const auto outcome = run_loop(native_file_system(), {name});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, cat("Error reading file ", backup, "\n", "Cannot rename file ", backup,
                             " to ", name, ": Permission denied\n"));
  EXPECT_EQ(replaces.over_read_only, (std::vector<bool>{true, false}));
  EXPECT_EQ(dir.read("a.&&&"), old_bytes);
  EXPECT_TRUE(read_only(dir / "a.vyk"));
}

// A killed run's part is read-only beside its backup; --recover renames the
// backup over it, which Windows refuses while the part keeps the attribute.
TEST(Win32Calls, RecoveryPutsTheBackupOverAReadOnlyPart) {
  temp_dir dir;
  const std::string name = (dir / "a.vyk").string();
  const std::string backup = (dir / "a.&&&").string();
  dir.write("a.&&&", old_bytes);
  dir.write("a.vyk", "1half");
  ASSERT_NE(::SetFileAttributesW(std::filesystem::path(name).c_str(), FILE_ATTRIBUTE_READONLY), 0);
  const calls_restored restored;
  refuse_to_replace_read_only_files();
  string_sink out;
  string_sink err;
  console con{out, err};
  const std::vector<std::string> files{name};
  EXPECT_EQ(recover_listed_files(files, false, con, native_file_system()), 0);
  EXPECT_EQ(err.text(), cat("Renamed file ", backup, " back to ", name, "\n"));
  EXPECT_EQ(replaces.over_read_only.front(), true) << "the part was read-only up to the rename";
  EXPECT_EQ(dir.read("a.vyk"), old_bytes);
  EXPECT_FALSE(dir.exists("a.&&&"));
}

// Which files were flushed and deleted, in order, by the last name each
// handle was opened with.
struct name_log {
  win32_calls real;
  std::vector<std::pair<HANDLE, std::wstring>> open;
  std::vector<std::wstring> events;
};
name_log named;

void watch_names() {
  named = {};
  named.real = system_calls;
  system_calls.create_file = [](LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE template_file) {
    const HANDLE handle =
        named.real.create_file(name, access, share, security, disposition, flags, template_file);
    named.open.emplace_back(handle, std::filesystem::path(name).filename().wstring());
    return handle;
  };
  system_calls.flush_file_buffers = [](HANDLE file) {
    for (auto it = named.open.rbegin(); it != named.open.rend(); ++it) {
      if (it->first == file) {
        named.events.push_back(L"flush " + it->second);
        break;
      }
    }
    return named.real.flush_file_buffers(file);
  };
  system_calls.delete_file = [](LPCWSTR name) {
    named.events.push_back(L"delete " + std::filesystem::path(name).filename().wstring());
    return named.real.delete_file(name);
  };
}

// A backup that -k kept is deleted as stale by the next run only once the
// file beside it, which may be the unflushed output of that -k run, is on
// stable storage: it is about to be the only copy of its contents.
TEST(Win32Calls, TheFileBesideAStaleBackupIsFlushedBeforeTheBackupGoes) {
  temp_dir dir;
  const std::string name = (dir / "a.vyk").string();
  dir.write("a.vyk", new_bytes);
  dir.write("a.&&&", old_bytes);
  const calls_restored restored;
  watch_names();
  const auto outcome = run_loop(native_file_system(), {name});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto& events = named.events;
  const auto deleted = std::find(events.begin(), events.end(), L"delete a.&&&");
  ASSERT_NE(deleted, events.end());
  EXPECT_NE(std::find(events.begin(), deleted, L"flush a.vyk"), deleted);
}

// Another run's backup, made at the backup name between the look for a
// stale one and the rename: the rename refuses to replace it, and the
// update stops as busy, both files as they were.
win32_calls before_race;

TEST(Win32Calls, ABackupMadeJustBeforeTheRenameIsLeftAlone) {
  temp_dir dir;
  const std::string name = (dir / "a.vyk").string();
  dir.write("a.vyk", old_bytes);
  const calls_restored restored;
  before_race = system_calls;
  system_calls.move_file_ex = [](LPCWSTR from, LPCWSTR to, DWORD flags) {
    const HANDLE made = before_race.create_file(to, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      (void)before_race.write_file(made, "1theirs\n", 8, &written, nullptr);
      (void)before_race.close_handle(made);
    }
    system_calls.move_file_ex = before_race.move_file_ex;
    return before_race.move_file_ex(from, to, flags);
  };
  const auto outcome = run_loop(native_file_system(), {name});
  EXPECT_EQ(outcome.status, 16);
  EXPECT_EQ(outcome.err, cat("Cannot update file ", name, ": Device or resource busy\n"));
  EXPECT_EQ(dir.read("a.vyk"), old_bytes);
  EXPECT_EQ(dir.read("a.&&&"), "1theirs\n");
}

// One entry of the table, to be failed at an occurrence of a sweep.
struct entry_fault {
  const char* name;
  DWORD code;
  // Plants the fault at occurrence `at` (0: none) and gives the calls
  // counted when `run` has ended.
  unsigned (*run_failing)(unsigned at, DWORD code, void (*run)());
};

template <auto entry, auto failed, bool after_the_call = false>
unsigned run_with_fault(unsigned at, DWORD code, void (*run)()) {
  const call_fault<entry> fault(at, code, failed(), after_the_call);
  run();
  return fault.seen();
}

HANDLE no_handle() { return INVALID_HANDLE_VALUE; }
BOOL no() { return FALSE; }
DWORD no_attributes() { return INVALID_FILE_ATTRIBUTES; }
DWORD no_length() { return 0; }

const entry_fault entries[] = {
    {"CreateFileW", ERROR_ACCESS_DENIED, run_with_fault<&win32_calls::create_file, no_handle>},
    {"CloseHandle", ERROR_DISK_FULL, run_with_fault<&win32_calls::close_handle, no, true>},
    {"ReadFile", ERROR_READ_FAULT, run_with_fault<&win32_calls::read_file, no>},
    {"WriteFile", ERROR_DISK_FULL, run_with_fault<&win32_calls::write_file, no>},
    {"FlushFileBuffers", ERROR_DISK_FULL, run_with_fault<&win32_calls::flush_file_buffers, no>},
    {"LockFileEx", ERROR_LOCK_VIOLATION, run_with_fault<&win32_calls::lock_file_ex, no>},
    {"UnlockFileEx", ERROR_NOT_LOCKED, run_with_fault<&win32_calls::unlock_file_ex, no>},
    {"GetFileAttributesW", ERROR_ACCESS_DENIED,
     run_with_fault<&win32_calls::get_file_attributes, no_attributes>},
    {"GetFileAttributesExW", ERROR_ACCESS_DENIED,
     run_with_fault<&win32_calls::get_file_attributes_ex, no>},
    {"GetFileInformationByHandle", ERROR_ACCESS_DENIED,
     run_with_fault<&win32_calls::get_file_information_by_handle, no>},
    {"GetFileInformationByHandleEx", ERROR_ACCESS_DENIED,
     run_with_fault<&win32_calls::get_file_information_by_handle_ex, no>},
    {"SetFileInformationByHandle", ERROR_ACCESS_DENIED,
     run_with_fault<&win32_calls::set_file_information_by_handle, no>},
    {"MoveFileExW", ERROR_ACCESS_DENIED, run_with_fault<&win32_calls::move_file_ex, no>},
    {"DeleteFileW", ERROR_ACCESS_DENIED, run_with_fault<&win32_calls::delete_file, no>},
    {"GetFullPathNameW", ERROR_NOT_ENOUGH_MEMORY,
     run_with_fault<&win32_calls::get_full_path_name, no_length>},
    {"FindFirstFileW", ERROR_ACCESS_DENIED,
     run_with_fault<&win32_calls::find_first_file, no_handle>},
    {"FindNextFileW", ERROR_ACCESS_DENIED, run_with_fault<&win32_calls::find_next_file, no>},
    {"FindClose", ERROR_INVALID_HANDLE, run_with_fault<&win32_calls::find_close, no, true>},
};

// The directory of the sweep's trial: a.vyk, and with -k a stale backup
// beside it.
temp_dir* trial = nullptr;
run_settings trial_settings;

void run_trial() {
  (void)run_loop(native_file_system(), {(*trial / "a.vyk").string()}, trial_settings);
}

// A second fault, planted within the first one's trial; the calls of its
// entry that the trial made.
const entry_fault* inner = nullptr;
unsigned inner_at = 0;
unsigned inner_calls = 0;

void run_trial_with_inner_fault() {
  inner_calls = inner->run_failing(inner_at, inner->code, run_trial);
}

void prepare_trial(temp_dir& dir) {
  dir.write("a.vyk", old_bytes);
  if (trial_settings.keep_originals) dir.write("a.&&&", "1stale\n");
  trial = &dir;
}

// The file keeps its old bytes or has its new ones, or the old bytes wait
// under the backup name beside a read-only file or none; a file left
// read-only (the sign of a half-written one) has its old bytes in the
// backup beside it, for --recover.
void expect_nothing_lost(const temp_dir& dir, const std::string& label) {
  const bool file = dir.exists("a.vyk");
  const std::string bytes = file ? dir.read("a.vyk") : "";
  const bool backup = dir.exists("a.&&&");
  const std::string backup_bytes = backup ? dir.read("a.&&&") : "";
  if (bytes != old_bytes && bytes != new_bytes) {
    EXPECT_EQ(backup_bytes, old_bytes) << label << ": the old bytes wait in the backup";
    // Or the next run would take the backup for stale.
    EXPECT_TRUE(!file || read_only(dir / "a.vyk")) << label << ": a partial file is read-only";
  }
  if (file && read_only(dir / "a.vyk")) {
    EXPECT_EQ(backup_bytes, old_bytes) << label << ": read-only beside its backup";
  }
  if (bytes == new_bytes && backup && !trial_settings.keep_originals) {
    EXPECT_EQ(backup_bytes, old_bytes) << label << ": a backup that stays is the old file";
  }
}

// Each call an update makes, failing at each of its occurrences.
TEST(Win32Calls, AnyCallFailingAtAnyOccurrenceLosesNothing) {
  run_settings kept;
  kept.keep_originals = true;
  for (const run_settings& settings : {run_settings{}, kept}) {
    trial_settings = settings;
    for (const auto& entry : entries) {
      temp_dir counting;
      prepare_trial(counting);
      const unsigned calls = entry.run_failing(0, entry.code, run_trial);
      for (unsigned at = 1; at <= calls; ++at) {
        temp_dir dir;
        prepare_trial(dir);
        (void)entry.run_failing(at, entry.code, run_trial);
        expect_nothing_lost(dir, cat(entry.name, " #", std::to_string(at),
                                     settings.keep_originals ? " with -k" : ""));
      }
    }
  }
}

// The new file's write, the backup's read, the new file's flush or its
// attribute failing sends the update into its roll-back; each other call
// failing too, at each of its occurrences, the roll-back's included.
TEST(Win32Calls, AnyCallOfARollBackFailingLosesNothing) {
  trial_settings = {};
  for (const char* first_name :
       {"WriteFile", "ReadFile", "FlushFileBuffers", "SetFileInformationByHandle"}) {
    const entry_fault& first = *std::find_if(
        std::begin(entries), std::end(entries),
        [&](const entry_fault& e) { return std::string_view(e.name) == first_name; });
    for (const auto& entry : entries) {
      if (&entry == &first) continue;
      inner = &entry;
      inner_at = 0;
      temp_dir counting;
      prepare_trial(counting);
      (void)first.run_failing(1, first.code, run_trial_with_inner_fault);
      const unsigned calls = inner_calls;
      for (unsigned at = 1; at <= calls; ++at) {
        temp_dir dir;
        prepare_trial(dir);
        inner_at = at;
        (void)first.run_failing(1, first.code, run_trial_with_inner_fault);
        expect_nothing_lost(dir,
                            cat(first_name, " #1, then ", entry.name, " #", std::to_string(at)));
      }
    }
  }
}

TEST(Win32Calls, TheProcessorCountIsTheProcessorsTheProcessMayUse) {
  const calls_restored restored;
  system_calls.get_process_affinity_mask = [](HANDLE, PDWORD_PTR process, PDWORD_PTR system) -> BOOL {
    *process = 0b1011;
    *system = 0b1111;
    return TRUE;
  };
  EXPECT_EQ(usable_processors(), 3u);

  // Without the mask, the system's count.
  system_calls.get_process_affinity_mask = [](HANDLE, PDWORD_PTR, PDWORD_PTR) -> BOOL {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  system_calls.get_system_info = [](LPSYSTEM_INFO info) {
    *info = {};
    info->dwNumberOfProcessors = 6;
  };
  EXPECT_EQ(usable_processors(), 6u);
}

// The working directory's own error is told; a name longer than the first
// buffer makes the buffer grow, to the very last unit.
std::wstring played_directory;

TEST(Win32Calls, TheWorkingDirectoryIsWholeOrItsErrorIsTold) {
  const calls_restored restored;
  system_calls.get_current_directory = [](DWORD, LPWSTR) -> DWORD {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  };
  std::string out = "before";
  EXPECT_EQ(working_directory(out), EACCES);
  EXPECT_EQ(out, "before");

  system_calls.get_current_directory = [](DWORD size, LPWSTR buffer) -> DWORD {
    const auto length = static_cast<DWORD>(played_directory.size());
    if (size <= length) return length + 1;
    played_directory.copy(buffer, length);
    buffer[length] = L'\0';
    return length;
  };
  for (const std::size_t length : {3u, MAX_PATH - 1u, MAX_PATH + 0u, MAX_PATH + 1u, 1000u}) {
    played_directory = L"C:\\" + std::wstring(length - 3, L'd');
    ASSERT_EQ(working_directory(out), 0) << length;
    EXPECT_EQ(out, "C:\\" + std::string(length - 3, 'd')) << length;
  }
}

}  // namespace
}  // namespace kelvor
