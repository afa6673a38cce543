// Where a line unit may begin: a line from which the conversion of what
// follows no longer depends on what came before, but for the header state.
//
// The record breaker takes a line that begins with '2' into the record
// before it, and its record-end test looks across empty lines (a line feed,
// or stored in text mode a CR LF) for one. A unit (a record with its
// continuation lines, or a plain line with the lines its keyword breaks
// give) therefore begins at a line whose first byte is none of '2', a line
// feed or a carriage return. A comparison that pairs the units of old and
// new data (run/change_finder.h) goes by this alone.
//
// A cut between parts that are converted each on its own must be safe, not
// only likely: the record-end test also looks across NUL characters, and a
// text-mode Ctrl-Z run is data or the end of the file by the bytes after
// it, so a part never begins with either (reformat/part_cutter.h).
#pragma once

namespace kelvor {

constexpr bool begins_line_unit(unsigned char first) noexcept {
  return first != '2' && first != '\n' && first != '\r';
}

constexpr bool may_begin_part(unsigned char first) noexcept {
  constexpr unsigned char ctrl_z = 0x1A;
  return begins_line_unit(first) && first != 0 && first != ctrl_z;
}

}  // namespace kelvor
