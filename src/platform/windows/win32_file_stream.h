// Character streams of the Windows platform layer beyond open_file_stream:
// one over an open Win32 handle, for the parts that get a handle otherwise
// than by opening a name (the standard handles), and the successor stream
// of an update. Internal to src/platform/windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/char_stream.h"
#include "platform/file_status.h"
#include "platform/file_stream.h"

namespace kelvor::windows {

// Takes ownership of `handle`: the stream closes it. The channel looks at
// the interrupt flag once per buffer and then fails with EINTR.
std::unique_ptr<char_stream> make_handle_stream(HANDLE handle, stream_mode mode);

// A file created anew, never through a link, read-only until its contents
// are complete, when it loses the attribute (unless `permissions` lack the
// write bit) and, if given, gets the access and write times, through its
// handle. It is claimed (file_claim_windows.h) until the stream is closed;
// `created` is its identity.
open_result open_successor_stream(const std::string& path, stream_mode mode,
                                  std::uint32_t permissions, const FILETIME* access_time,
                                  const FILETIME* write_time, file_identity& created);

}  // namespace kelvor::windows
