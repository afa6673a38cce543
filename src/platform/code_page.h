// The code page that command lines and file names are written in, as far as
// the tool's byte-wise parsing needs it: where a double-byte character
// starts. The byte after a lead byte belongs to the same character and is
// never taken for a separator, a quote or a '.'.
#pragma once

namespace kelvor {

// A lead-byte test, for the byte-wise parsers that take the code page as a
// parameter so that tests can give them one with double-byte characters.
using lead_byte_test = bool (*)(unsigned char byte);

// For single-byte code pages.
inline bool no_lead_bytes(unsigned char) { return false; }

// True for the first byte of a double-byte character of the code page names
// are held in. Always false: POSIX's multi-byte encodings, and the UTF-8
// that names are held in on Windows, never use ASCII bytes inside a
// character.
bool is_dbcs_lead_byte(unsigned char byte) noexcept;

}  // namespace kelvor
