// Which bytes the reformatter's fast paths must hand to the literal rules.
//
// The fast paths copy runs of bytes in bulk and fall back to the character
// by character rules at the first byte whose class is not `ordinary`. The
// classes depend only on the settings and on whether the input is read in
// text mode, so they are worked out once per file.
#pragma once

#include <array>

#include "settings/run_settings.h"
#include "reformat/byte_scan.h"

namespace kelvor {

namespace byte_class {
inline constexpr unsigned char ordinary = 0;
// Reading it does more than append it to the record window: a line feed, a
// tab, a '%' that the Ostrane conversion watches, and in text mode a CR or
// Ctrl-Z that the stream still has to translate.
inline constexpr unsigned char record_read = 1;
// At the front of the window it may start a pattern of the step (field
// marker, keyword, line feed).
inline constexpr unsigned char record_front = 2;
// On a plain line with the header decided: a line feed, the '%' of the
// keyword break, and in text mode a CR or Ctrl-Z.
inline constexpr unsigned char plain_stop = 4;
}  // namespace byte_class

struct byte_classes {
  std::array<unsigned char, 256> of{};
  // The same by value, for scans that look for them.
  byte_set front;   // record_front
  byte_set record;  // record_read or record_front
  byte_set read;    // record_read
  byte_set plain;   // plain_stop
};

byte_classes classify_bytes(const run_settings& settings, bool text_input) noexcept;

}  // namespace kelvor
