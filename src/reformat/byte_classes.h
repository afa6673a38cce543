// The bytes at which the reformatter's fast loops stop and look.
//
// Between them a run of bytes is copied as it is; at each one the rules are
// applied to it and what follows. Which bytes these are depends only on the
// settings and on whether the input is read in text mode, so they are worked
// out once per file.
#pragma once

#include "reformat/byte_scan.h"
#include "reformat/reformat_settings.h"

namespace kelvor {

struct byte_classes {
  // In a record: a line feed, a tab, the bytes that begin a field marker or
  // a keyword the settings act on, and in text mode a CR or Ctrl-Z, which
  // the stream still has to translate.
  byte_set record_stops;
  // On a plain line with the header decided: a line feed, the '%' of the
  // keyword break, and in text mode a CR or Ctrl-Z.
  byte_set plain_stops;
};

byte_classes classify_bytes(const reformat_settings& settings, bool text_input) noexcept;

}  // namespace kelvor
