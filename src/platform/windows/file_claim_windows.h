// The claim of one update on a file: an exclusive lock on one byte far past
// the end of any file, so that it never stands in the way of a read or a
// write of the file's bytes, and every run of the tool, which asks for the
// same byte, is refused while another holds it. The lock belongs to the
// handle: it follows the file through renames and ends when the handle is
// closed, also when the process is killed. Internal to src/platform/windows.
#pragma once

#include <windows.h>

namespace kelvor::windows {

// 0, busy_error when another handle holds the claim, or an error number.
int claim_file(HANDLE handle) noexcept;

// Ends a claim that `handle` holds; nothing when it holds none.
void release_claim(HANDLE handle) noexcept;

}  // namespace kelvor::windows
