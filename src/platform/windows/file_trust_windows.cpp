#include "platform/file_trust.h"

namespace kelvor {

// The permission bits here are made from the read-only attribute alone, and
// no owner is read: nothing tells another user's file apart.
file_trust trust_of(const file_status&, bool) { return file_trust::trusted; }

bool left_by_another_user(const file_status&, const file_status&) { return false; }

}  // namespace kelvor
