// The record breaker's entry for the scanner, which works out the byte
// classes once per file instead of once per record.
#pragma once

#include <cstdint>

#include "front/run_settings.h"
#include "platform/char_stream.h"
#include "reformat/byte_classes.h"

namespace kelvor {

// format_record with `classes` from classify_bytes(settings, input.text_mode()).
int format_record_classified(char_stream& input, char_stream* output, const run_settings& settings,
                             int header_state, std::uint64_t& record_count,
                             const byte_classes& classes);

}  // namespace kelvor
