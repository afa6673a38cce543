#include <windows.h>

#include "platform/code_page.h"

namespace kelvor {

// The ANSI code page: the one GetCommandLineA and the "A" file functions use.
bool is_dbcs_lead_byte(unsigned char byte) noexcept { return ::IsDBCSLeadByte(byte) != FALSE; }

}  // namespace kelvor
