// --check on a real directory, with the file swapped between its status
// and its open (played beneath the real code).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "check/check_file.h"
#include "platform/file_system.h"
#include "run/exit_status.h"
#include "settings/hook_presets.h"
#include "support/memory_stream.h"
#include "support/string_sink.h"
#include "support/system_call_faults.h"
#include "support/temp_dir.h"

namespace kelvor::testing {
namespace {

// A pipe put in the file's place after the look is passed over unread, as
// a pipe named on the command line is: the check neither waits on it nor
// reports it as a file that would change.
TEST(PosixCheck, PassesOverAPipeSwappedInAfterTheLook) {
  temp_dir dir;
  const auto name = dir.write("a.vyk", "1abc\n2def\n");
  system_call_faults calls;
  calls.before({system_call::openat, "a.vyk"}, [&] {
    std::filesystem::remove(name);
    ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
  });
  run_settings settings;
  apply_hook_presets(settings);
  std::string listing;
  auto listed = make_memory_writer(listing, stream_mode::write_binary);
  string_sink err;
  exit_status status;
  check_context context{err, native_file_system(), status, *listed, check_kind::list};
  EXPECT_EQ(check_file(name.string(), settings, context), file_outcome::passed_over);
  listed->close();
  EXPECT_EQ(listing, "");
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(status.value(), 0);
}

}  // namespace
}  // namespace kelvor::testing
