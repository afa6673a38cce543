// Applies a unified diff to a text the way `patch` does when every hunk
// fits exactly: for tests that check a diff by what it makes of the old
// bytes. Context and removed lines must match the old text byte for byte.
#pragma once

#include <optional>
#include <string>

namespace kelvor::testing {

// The patched text, or an empty optional when the diff does not apply
// exactly (a line that does not match, a hunk out of order, bad counts).
std::optional<std::string> apply_unified_diff(const std::string& old_text, const std::string& diff);

}  // namespace kelvor::testing
