// Opening character streams over files. One implementation per operating
// system (posix/, windows/); callers see only this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/char_stream.h"

namespace kelvor {

// How a write stream creates its file.
struct create_options {
  // Fail when the name already exists, and never follow a link planted
  // there: the name has just been freed and must be created anew.
  bool exclusive = false;
  // Permission bits of the new file (before the umask); 0666 by default.
  std::uint32_t permissions = 0666;
  // With `exclusive`: no permission to any later open until the stream is
  // synced or closed with no failed write and without being abandoned
  // (char_stream::abandon); then the file gets `permissions`. So a file
  // left half written by a killed run never passes for a finished one.
  bool read_only_until_complete = false;
};

struct open_result {
  std::unique_ptr<char_stream> stream;  // null when the open failed
  int error = 0;                        // the system error number then
};

// Modes "r" (read_text), "wt" and "wb". Write modes create the file or empty it.
open_result open_file_stream(const std::string& path, stream_mode mode,
                             const create_options& options = {});

}  // namespace kelvor
