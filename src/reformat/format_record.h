// The record breaker: rewrites one record (a record line and its
// continuation lines) through a small look-ahead window.
//
// Called just after the record line's '1' has been read (and, when writing,
// written). Joins the record's lines, writes tabs as '{' '*', applies the
// length, field-marker and keyword breaks and the keyword conversions, and
// the escape backslashes of files whose header is present. Pure: no file
// system, no globals, no printing, no allocation.
//
// format_record does a record that lies whole in the input buffer in one
// pass over its bytes (whole_record.h), and takes the runs of other records
// that cannot change the window's outcome in bulk; reference::format_record
// is the literal window algorithm, one character at a time. The two give the
// same bytes, counts, results, input consumed and stream states under any
// faults; the differential fuzz target and the equivalence test hold them to
// that.
#pragma once

#include <cstdint>

#include "settings/run_settings.h"
#include "platform/char_stream.h"

namespace kelvor {

// Whether the file carries the header line "* Vyk:2.0". The scanner holds it as
// a plain integer and the record breaker takes any value above 1 as present.
namespace header_state {
inline constexpr int undecided = -1;
inline constexpr int absent = 0;
inline constexpr int present = 2;
}  // namespace header_state

// Returns the first character of the line after the record (never a line
// feed, '2' or NUL), or -1 at the end of the data, after a read failure or
// after a failed write. `record_count` is set to 0 first and then counts the
// lines written (or, in counting mode, that would be written); after a failed
// write it holds the line feeds written before it.
int format_record(char_stream& input, char_stream* output, const run_settings& settings,
                  int header_state, std::uint64_t& record_count);

namespace reference {
int format_record(char_stream& input, char_stream* output, const run_settings& settings,
                  int header_state, std::uint64_t& record_count);
}  // namespace reference

}  // namespace kelvor
