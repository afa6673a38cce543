// Every file-system operation the in-place update uses, behind one small
// interface: one real implementation per operating system, and fakes in the
// tests that can fail any single call with any error number.
//
// Every operation reports 0 for success or a system error number.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_stream.h"

namespace kelvor {

struct file_time {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const file_time&, const file_time&) = default;
};

struct file_status {
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
  bool regular = false;
  file_time access_time;
  file_time modification_time;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

enum class access_need { write, read_write };

class file_system {
 public:
  virtual ~file_system() = default;

  virtual int status(const std::string& name, file_status& out) = 0;
  // Fails with 2 when the name does not exist, 13 when writing is asked of a
  // read-only file.
  virtual int access_test(const std::string& name, access_need need) = 0;
  virtual int remove_file(const std::string& name) = 0;
  virtual int rename_file(const std::string& from, const std::string& to) = 0;
  virtual int set_times(const std::string& name, const file_time& access,
                        const file_time& modification) = 0;
  virtual int set_mode(const std::string& name, std::uint32_t mode) = 0;
  virtual open_result open_stream(const std::string& name, stream_mode mode,
                                  const create_options& options) = 0;
  // The platform's standard text for an error number; "Unknown error" when it has none.
  virtual std::string error_text(int error_number) = 0;
};

// The file system of the machine the tool runs on.
file_system& native_file_system();

}  // namespace kelvor
