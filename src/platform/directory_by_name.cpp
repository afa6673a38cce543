// A directory of the walk listed by its path (file_system::open_directory
// where the platform has nothing better): what the names lead to when each
// is listed.
#include <new>

#include "platform/file_system.h"

namespace kelvor {

namespace {

class directory_by_name final : public held_directory {
 public:
  directory_by_name(file_system& fs, std::string path, bool follow_link)
      : fs_(fs), path_(std::move(path)), follow_link_(follow_link) {}

  int list(std::vector<directory_entry>& out) override {
    return fs_.list_directory(path_, follow_link_, out);
  }

  int open_subdirectory(const std::string&, const std::string& path,
                        std::unique_ptr<held_directory>& out) override {
    return fs_.open_directory(path, false, out);
  }

 private:
  file_system& fs_;
  std::string path_;
  bool follow_link_;
};

}  // namespace

int file_system::open_directory(const std::string& path, bool follow_link,
                                std::unique_ptr<held_directory>& out) {
  try {
    out = std::make_unique<directory_by_name>(*this, path, follow_link);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

}  // namespace kelvor
