// The Windows successor stream: a file created anew, never through a link,
// read-only until its contents are complete, when it loses the attribute
// (unless `permissions` lack the write bit) and, if given, gets the access
// and write times, through its handle. Internal to src/platform/windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/file_stream.h"

namespace kelvor::windows {

open_result open_successor_stream(const std::string& path, stream_mode mode,
                                  std::uint32_t permissions, const FILETIME* access_time,
                                  const FILETIME* write_time);

}  // namespace kelvor::windows
