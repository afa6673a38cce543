/*
 * Tells callers that no byte value is a lead byte here.
 */
#include "platform/code_page.h"

namespace kelvor {

bool is_dbcs_lead_byte(unsigned char) noexcept { return false; }

}  // namespace kelvor
