#include "front/build_info.h"

namespace kelvor {

// Kept in this unit alone so that a rebuild of it is all a new stamp costs.
std::string_view build_date() noexcept { return __DATE__; }
std::string_view build_time() noexcept { return __TIME__; }

}  // namespace kelvor
