// The record breaker: rewrites one record (a record line and its
// continuation lines) through a small look-ahead window.
//
// Called just after the record line's '1' has been read (and, when writing,
// written). Joins the record's lines, writes tabs as '{' '*', applies the
// length, field-marker and keyword breaks and the keyword conversions, and
// the escape backslashes of files whose header is present. Pure: no file
// system, no printing, no allocation.
//
// The rules are stated twice: reference::format_record is the literal window
// loop, one character at a time; format_record first tries the whole-record
// pass (whole_record.h), one pass over a record that lies whole in the
// input buffer, and falls back to the window loop from the record's start
// where the pass cannot tell the outcome. The two give the same bytes,
// counts, results, input consumed and stream states under any faults: the
// corpus replay test and the differential fuzz target hold them to that.
#pragma once

#include <cstdint>

#include "platform/char_stream.h"
#include "reformat/header_state.h"
#include "reformat/reformat_settings.h"

namespace kelvor {

// Returns the first character of the line after the record (never a line
// feed, '2' or NUL), or -1 at the end of the data, after a read failure or
// after a failed write. `record_count` is set to 0 first and then counts the
// lines written (or, in counting mode, that would be written); after a failed
// write it holds the line feeds written before it.
int format_record(char_stream& input, char_stream* output, const reformat_settings& settings,
                  header_state header, std::uint64_t& record_count);

namespace reference {
int format_record(char_stream& input, char_stream* output, const reformat_settings& settings,
                  header_state header, std::uint64_t& record_count);
}  // namespace reference

}  // namespace kelvor
