// In-memory streams with the same interface as file streams, for tests and
// benchmarks of the reformatter. Each can fail a chosen read or write.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/char_stream.h"

namespace kelvor {

struct memory_faults {
  // Reading: the byte with this 1-based position is never delivered; the
  // read that would return it fails. Writing: the put() of this 1-based byte
  // fails (the writer is then unbuffered, so the failure is exact).
  std::optional<std::size_t> fail_at;
  int error_number = 5;  // EIO
};

// Reads `data`. Binary by default so tests see exactly the bytes they give.
std::unique_ptr<char_stream> make_memory_reader(std::string data,
                                                stream_mode mode = stream_mode::read_binary,
                                                memory_faults faults = {},
                                                std::size_t buffer_size = default_stream_buffer);

// Appends everything written to `sink`, which must outlive the stream.
std::unique_ptr<char_stream> make_memory_writer(std::string& sink,
                                                stream_mode mode = stream_mode::write_binary,
                                                memory_faults faults = {},
                                                std::size_t buffer_size = default_stream_buffer);

}  // namespace kelvor
