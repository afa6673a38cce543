#include "front/build_info.h"

#include "front/build_stamp.h"  // generated at every build

namespace kelvor {

// Kept in this unit alone so that a new stamp rebuilds nothing else.
std::string_view build_date() noexcept { return build_stamp::date; }
std::string_view build_time() noexcept { return build_stamp::time; }

}  // namespace kelvor
