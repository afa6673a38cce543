// The walk on a real directory, with a subdirectory swapped for a link
// between its listing and its open (played beneath the real code).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "run/tree_walk.h"
#include "support/system_call_faults.h"
#include "support/temp_dir.h"

namespace kelvor::testing {
namespace {

class collected final : public tree_visitor {
 public:
  bool file(const std::string& path) override {
    files.push_back(std::filesystem::path(path).filename().string());
    return true;
  }
  bool unreadable(const std::string& path, int error_number) override {
    refused.emplace_back(std::filesystem::path(path).filename().string(), error_number);
    return true;
  }
  std::vector<std::string> files;
  std::vector<std::pair<std::string, int>> refused;
};

TEST(PosixTreeWalk, NeverEntersALinkSwappedInForADirectoryItListed) {
  temp_dir dir;
  dir.write("tree/sub/inside.vyk", "1a\n");
  dir.write("elsewhere/outside.vyk", "1b\n");
  system_call_faults calls;
  calls.before({system_call::openat, "sub"}, [&] {
    std::filesystem::rename(dir / "tree/sub", dir / "moved");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "tree/sub");
  });
  collected seen;
  const walk_rules rules{{}, {}, true};
  EXPECT_EQ(walk_tree(native_file_system(), (dir / "tree").string(), rules, seen), walk_end::done);
  EXPECT_TRUE(seen.files.empty()) << seen.files.front();
  ASSERT_EQ(seen.refused.size(), 1u);
  EXPECT_EQ(seen.refused[0].first, "sub");
  // Linux tells ENOTDIR for a link opened as a directory without following it.
  EXPECT_TRUE(seen.refused[0].second == ELOOP || seen.refused[0].second == ENOTDIR)
      << seen.refused[0].second;
}

}  // namespace
}  // namespace kelvor::testing

namespace kelvor::testing {
namespace {

// A directory above the next one swapped for a link after its listing: the
// next one is opened through the directory that was listed, so nothing of
// the link's target is listed.
TEST(PosixTreeWalk, OpensEachSubdirectoryThroughTheDirectoryItListed) {
  temp_dir dir;
  dir.write("tree/a/b/inside.vyk", "1a\n");
  dir.write("elsewhere/b/outside.vyk", "1b\n");
  system_call_faults calls;
  calls.before({system_call::openat, "b"}, [&] {
    std::filesystem::rename(dir / "tree/a", dir / "moved");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "tree/a");
  });
  collected seen;
  const walk_rules rules{{}, {}, true};
  EXPECT_EQ(walk_tree(native_file_system(), (dir / "tree").string(), rules, seen), walk_end::done);
  EXPECT_EQ(seen.files, std::vector<std::string>{"inside.vyk"});
  EXPECT_TRUE(seen.refused.empty());
}

}  // namespace
}  // namespace kelvor::testing
