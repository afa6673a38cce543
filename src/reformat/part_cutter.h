// Reads a file, as the reformatter would read it, in parts that can be
// converted each on its own: a part ends just before a line where a part
// may begin (may_begin_part, reformat/line_units.h, which says why), one
// that no record before it can take in: from there the scanner begins
// afresh but for the header state, which the caller carries over.
//
// A part holds the bytes as stored, to be read again through a stream of
// the input's mode, which gives the same characters as the input: the
// text-mode rules are left to the threads that convert. A cut comes only
// after a line feed and never before a CR or Ctrl-Z, so no CR LF pair and
// no Ctrl-Z run straddles it, and a Ctrl-Z run inside a part has the bytes
// after it that made the input give it as data.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/char_stream.h"

namespace kelvor {

enum class part_end {
  cut,      // `part` ends at a safe cut; the input goes on
  ended,    // `part` holds the rest of the data (the input's indicator tells
            // whether a read failure ended it)
  no_cut,   // `part` grew to `most` characters without a safe cut
};

struct part_reader {
  std::size_t least;  // a part holds at least this many characters unless the data ends
  std::size_t most;   // and looks no further than this for a cut

  // Fills `part` (which it empties first) from `carry` and `input`; the
  // characters read beyond the cut stay in `carry` for the next part.
  part_end read(char_stream& input, std::vector<unsigned char>& part,
                std::vector<unsigned char>& carry) const;
};

// The characters that get() would give from `input`, about `limit` bytes of
// them, appended to `into` in a form that a stream of the input's mode
// reads back as the same characters; false once the data has ended.
bool read_stored(char_stream& input, std::vector<unsigned char>& into, std::size_t limit);

}  // namespace kelvor
