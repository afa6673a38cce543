// Bytes kept in memory up to a bound and in an anonymous temporary file
// past it: for data that must be read more than once (the standard input,
// which the pre-scan and a check read several times) and for the lists a
// diff keeps, in memory that does not grow with the data.
//
// Appends go to the end; reads name their offset, so any number of readers
// may walk the bytes at once. The temporary file is made at the first byte
// past the bound and goes with the buffer (or with the process, however it
// ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/char_stream.h"
#include "platform/file_stream.h"
#include "platform/temp_file.h"

namespace kelvor {

// Makes the temporary file past the bound: create_temp_file, or a test's
// file that fails where the test says.
using temp_file_maker = temp_file_result (*)();

class spill_buffer {
 public:
  explicit spill_buffer(std::size_t memory_bound, temp_file_maker make_file = create_temp_file)
      : bound_(memory_bound), make_file_(make_file) {}

  // 0, or the error number of making or writing the temporary file; after
  // a failure the buffer takes nothing more.
  int append(std::span<const unsigned char> bytes);
  std::uint64_t size() const noexcept { return memory_.size() + file_size_; }
  bool spilled() const noexcept { return file_ != nullptr; }

  // Up to dest.size() bytes at `offset`; count 0 at the end.
  byte_channel::transfer read_at(std::uint64_t offset, std::span<unsigned char> dest) const;

  // A stream over all the bytes from the first; the buffer must outlive it.
  open_result open_reader(stream_mode mode) const;

 private:
  std::size_t bound_;
  temp_file_maker make_file_;
  std::vector<unsigned char> memory_;
  std::unique_ptr<temp_file> file_;
  std::uint64_t file_size_ = 0;
  int error_ = 0;
};

// Copies what is left of `input` (read in binary mode) to the end of `out`.
// 0, the read's error number, or the spill's.
int spill_stream(char_stream& input, spill_buffer& out);

}  // namespace kelvor
