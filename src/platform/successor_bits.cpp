#include "platform/successor_bits.h"

namespace kelvor {

namespace {

constexpr std::uint32_t permission_bits = 0777;
constexpr std::uint32_t owner_bits = 0700;
constexpr std::uint32_t carried_special_bits = 06000;  // setuid, setgid

}  // namespace

std::uint32_t successor_bits(std::uint32_t old_mode, ownership_carried carried,
                             bool preserve_stamps) {
  const std::uint32_t bits = old_mode & permission_bits;
  switch (carried) {
    case ownership_carried::both:
      return preserve_stamps ? bits | (old_mode & carried_special_bits) : bits;
    case ownership_carried::owner_only: {
      // The new group's members may be anyone: they get what anyone had.
      const std::uint32_t other = bits & 07;
      return (bits & owner_bits) | (bits & (other << 3)) | other;
    }
    case ownership_carried::neither:
      break;
  }
  return bits & owner_bits;
}

}  // namespace kelvor
