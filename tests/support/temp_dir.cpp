/*
 * Makes a uniquely named directory for one test, reads and writes files below it, and deletes the
 * whole tree in the destructor. The constructor stores the path that the members join their names
 * to, so those names are relative. A failure to create, read or write goes through ADD_FAILURE,
 * which marks the test failed but lets it run on; errors during clean-up are ignored.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace kelvor::testing {

namespace {

// mkdtemp where the C library has one. Windows' has none: random names are
// tried until one is free (creating a directory fails on an existing name).
bool make_unique_directory(std::string& pattern) {
#ifdef _WIN32
  std::random_device random;
  // Cuts off the six X that mkdtemp would have filled in, so the stem ends in "kelvor-test-" and a
  // number below 1000000000 follows it.
  const std::string stem = pattern.substr(0, pattern.size() - 6);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + std::to_string(random() % 1000000000u);
    std::error_code error;
    if (std::filesystem::create_directory(name, error)) {
      pattern = name;
      return true;
    }
  }
  return false;
#else
  // mkdtemp writes the chosen name into the string's own buffer, so the caller finds the real path
  // in `pattern`.
  return ::mkdtemp(pattern.data()) != nullptr;
#endif
}

}  // namespace

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvor-test-XXXXXX").string();
  if (!make_unique_directory(pattern)) ADD_FAILURE() << "cannot make a temporary directory";
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  // Restore write permission so read-only fixtures can be removed too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add |
                                     std::filesystem::perm_options::nofollow,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path temp_dir::write(std::string_view name, std::string_view contents) const {
  const auto target = path_ / name;
  std::filesystem::create_directories(target.parent_path());
  write_file(target, contents);
  return target;
}

std::string temp_dir::read(std::string_view name) const { return read_file(path_ / name); }

bool temp_dir::exists(std::string_view name) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / name, ignored));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A failed open leaves the stream in a failed state and the write does nothing, so this check
  // reports that case too.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace kelvor::testing
