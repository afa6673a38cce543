// The settings file found above the working directory, on the real POSIX
// code: a lookup that fails while its trust is judged refuses the file,
// never reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "front/settings_search.h"
#include "support/string_sink.h"
#include "support/system_call_faults.h"
#include "support/temp_dir.h"
#include "support/update_harness.h"

namespace kelvor {
namespace {

using testing::call_match;
using testing::system_call;

// One system call to fail: which call, at which occurrence, and with what error. The expected
// message is a function because it contains the file's path, known only once the temporary
// directory exists.
struct lookup_fault_case {
  const char* label;
  call_match call;
  int occurrence;
  int error_number;
  std::string (*told)(const std::string& name);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const lookup_fault_case& c, std::ostream* os) { *os << c.label; }

class SettingsFileLookupFault : public ::testing::TestWithParam<lookup_fault_case> {};

// The search runs twice on the same file: first without a fault, to show that it is accepted here,
// then with one. Without the first run, a refusal could come from the machine's groups and not
// from the fault.
TEST_P(SettingsFileLookupFault, RefusesTheFileAndReadsNothing) {
  const lookup_fault_case& c = GetParam();
  testing::temp_dir dir;
  // Resolved first, so that the path built here equals the one in the messages even if the
  // temporary directory is reached through a link.
  const std::string start = std::filesystem::canonical(dir.path()).string();
  const std::string name = start + "/.kelvor";
  testing::write_file(name, "-q\n");
  // Group-writable, in the group of the owner: trusted only as the owner's
  // own private group, which takes both lookups to tell.
  ASSERT_EQ(::chmod(name.c_str(), 0664), 0);
  {
    string_sink err;
    const std::optional<found_settings> found = find_settings(start, native_file_system(), err);
    if (!found || found->name.empty()) {
      GTEST_SKIP() << "the process's group is no private group here: " << err.text();
    }
    ASSERT_EQ(found->words, std::vector<std::string>{"-q"});
  }
  string_sink err;
  std::optional<found_settings> found;
  {
    // The block ends the life of the fault object right after the search, before the results are
    // checked.
    testing::system_call_faults faults;
    faults.fail(c.call, c.error_number, c.occurrence);
    found = find_settings(start, native_file_system(), err);
    // Shows that the chosen call was really reached; for the second fstat the count must be at
    // least 2.
    EXPECT_GE(faults.count({c.call.call}), c.occurrence);
  }
  // A result with an empty name would not do: a refused file must give no result at all.
  EXPECT_FALSE(found.has_value());
  EXPECT_EQ(err.text(), c.told(name));
}

// The ENOMEM row expects this same text, so that failure is told as an input/output error too.
std::string cannot_read(const std::string& name) {
  return "Cannot read settings file " + name + ": Input/output error\n";
}

// A failed owner or group lookup gives the same message as a file that others may write: what
// cannot be shown to be private counts as shared.
std::string not_trusted(const std::string& name) {
  return "Settings file " + name + " not read: users other than its owner may write it (use " +
         "--settings=" + name + " to read it all the same, or --no-settings)\n";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SettingsFileLookupFault,
    ::testing::Values(
        lookup_fault_case{"the file's status when opened", {system_call::fstat, ".kelvor"}, 1, EIO,
                          cannot_read},
        lookup_fault_case{"the held file's status", {system_call::fstat, ".kelvor"}, 2, ENOMEM,
                          cannot_read},
        lookup_fault_case{"the owner's entry", {system_call::getpwuid_r}, 1, EIO, not_trusted},
        lookup_fault_case{"the owner's entry too long", {system_call::getpwuid_r}, 1, ERANGE,
                          not_trusted},
        lookup_fault_case{"the group's entry", {system_call::getgrgid_r}, 1, EMFILE, not_trusted}),
    testing::by_label{});

}  // namespace
}  // namespace kelvor
