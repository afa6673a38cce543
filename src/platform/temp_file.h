// An anonymous temporary file: space for data that does not fit in memory.
//
// The file has no name anyone can open while it is in use, and it is gone
// when the object goes or the process ends in any way (a kill included):
// on POSIX it is unlinked at once, on Windows it is deleted on close by the
// system. Reads and writes name their offset, so several readers may walk
// the data at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/char_stream.h"

namespace kelvor {

class temp_file {
 public:
  virtual ~temp_file() = default;
  // Writes all of `src` at `offset`; 0 or an error number.
  virtual int write_at(std::uint64_t offset, std::span<const unsigned char> src) = 0;
  // Reads up to dest.size() bytes at `offset`; count 0 with error 0 past the end.
  virtual byte_channel::transfer read_at(std::uint64_t offset, std::span<unsigned char> dest) = 0;
};

struct temp_file_result {
  std::unique_ptr<temp_file> file;  // null when it could not be made
  int error = 0;
};

// In the directory named by TMPDIR (POSIX) or the system's temporary
// directory (Windows), else /tmp.
temp_file_result create_temp_file();

}  // namespace kelvor
