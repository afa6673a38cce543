// The permission bits that a file written anew in place of another ends
// with, once its contents are complete: one rule for every platform and for
// the tests' file systems (held_file::create_successor).
#pragma once

#include <cstdint>

namespace kelvor {

// What of the old owner and group a new file has.
enum class ownership_carried { both, owner_only, neither };

// The read, write and execute bits (0777) of `old_mode`, never wider than
// before for anyone: without the old group its members get only what the
// old other bits also granted (g & o) and the other bits stay; without the
// old owner, only the owner's bits. Setuid and setgid too when the stamps
// are preserved and both owner and group were carried.
std::uint32_t successor_bits(std::uint32_t old_mode, ownership_carried carried,
                             bool preserve_stamps);

}  // namespace kelvor
