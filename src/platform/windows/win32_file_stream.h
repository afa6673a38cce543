// A character stream over an open Win32 handle, for the parts of the
// Windows platform layer that get a handle otherwise than by opening a name
// (the standard handles). Internal to src/platform/windows.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/char_stream.h"

namespace kelvor::windows {

// Takes ownership of `handle`: the stream closes it. The channel looks at
// the interrupt flag once per buffer and then fails with EINTR.
std::unique_ptr<char_stream> make_handle_stream(HANDLE handle, stream_mode mode);

}  // namespace kelvor::windows
