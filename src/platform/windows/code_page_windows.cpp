#include "platform/code_page.h"

namespace kelvor {

// Names and command lines are UTF-8 inside the tool (Windows hands them
// over in UTF-16), and every byte of a UTF-8 character beyond ASCII is 0x80
// or above: there is no byte to skip.
bool is_dbcs_lead_byte(unsigned char) noexcept { return false; }

}  // namespace kelvor
