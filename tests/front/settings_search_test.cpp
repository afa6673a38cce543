// The settings search's walk up the directories, on POSIX and Windows
// names alike: every step ends at a root, and a root is kept whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/settings_search.h"

namespace kelvor {
namespace {

std::vector<std::string> walk(std::string directory, char separator) {
  std::vector<std::string> seen{directory};
  while (to_parent_directory(directory, separator) && seen.size() < 10) seen.push_back(directory);
  return seen;
}

TEST(SettingsSearchWalk, WalksUpToTheRootAndStops) {
  using names = std::vector<std::string>;
  EXPECT_EQ(walk("/a/b c/d", '/'), (names{"/a/b c/d", "/a/b c", "/a", "/"}));
  EXPECT_EQ(walk("/a/b/", '/'), (names{"/a/b/", "/a", "/"}));
  EXPECT_EQ(walk("/", '/'), (names{"/"}));
  EXPECT_EQ(walk("C:\\a\\b", '\\'), (names{"C:\\a\\b", "C:\\a", "C:\\"}));
  EXPECT_EQ(walk("C:/a", '\\'), (names{"C:/a", "C:/"}));
  EXPECT_EQ(walk("C:\\", '\\'), (names{"C:\\"}));
  EXPECT_EQ(walk("\\\\server\\share\\d", '\\').back(), "\\\\");
  // A backslash is a character of a POSIX name, no separator.
  EXPECT_EQ(walk("/x\\y", '/'), (names{"/x\\y", "/"}));
}

}  // namespace
}  // namespace kelvor
