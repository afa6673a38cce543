// The record breaker's entry for the scanner, which works out the byte
// classes once per file instead of once per record.
#pragma once

#include <cstdint>

#include "settings/run_settings.h"
#include "platform/char_stream.h"
#include "reformat/byte_classes.h"

namespace kelvor {

// format_record with `classes` from classify_bytes(settings, input.text_mode()).
// With `records_in_a_row`, it may go on into record lines that follow the
// record at once, writing their '1' as the scanner would and adding their
// lines to `record_count`; the result is then the character after the last.
int format_record_classified(char_stream& input, char_stream* output, const run_settings& settings,
                             int header_state, std::uint64_t& record_count,
                             const byte_classes& classes, bool records_in_a_row);

}  // namespace kelvor
