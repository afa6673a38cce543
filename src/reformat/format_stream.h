// The stream scanner: converts one VYK file from an input stream to an
// output stream, or (without an output) only counts the lines it would write.
//
// Plain lines are copied, with the keyword break when `break_keywords` is set;
// each record line goes to format_record. The header line "* Vyk:2.0" is
// detected on the way. Pure: no file system, no globals, no printing.
//
// format_stream copies runs of plain lines in bulk and uses the fast record
// breaker; reference::format_stream is the literal character loop over
// reference::format_record. Both give the same bytes, counts, results and
// stream states.
#pragma once

#include <cstdint>

#include "platform/char_stream.h"
#include "reformat/reformat_settings.h"

namespace kelvor {

// Returns -1 when a write of the scanner's own failed or a read failure ended a
// record (no count stored then); otherwise the input's error number: 0, or the
// (positive) error number of a read failure that ended a plain line. A failed
// write inside a record ends the run like the end of the data and shows only in
// the output's error indicator. `line_count`, when given, receives the lines
// written (writing mode) or the lines written less the keyword breaks on plain
// lines (counting mode, `output` == nullptr).
int format_stream(char_stream& input, char_stream* output, const reformat_settings& settings,
                  std::uint64_t* line_count);

// Counting mode that stops once the count passes `limit`, at the end of the
// line or record that passed it: the answer to "more than `limit` lines?"
// without reading a long file to its end. The count stored is the count so
// far; the result is as above for the part that was read.
int count_lines_past(char_stream& input, const reformat_settings& settings, std::uint64_t limit,
                     std::uint64_t* line_count);

namespace reference {
int format_stream(char_stream& input, char_stream* output, const reformat_settings& settings,
                  std::uint64_t* line_count);
}  // namespace reference

}  // namespace kelvor
