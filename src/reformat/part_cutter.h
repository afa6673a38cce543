// Reads a file, as the reformatter would read it, in parts that can be
// converted each on its own: a part ends just before a line whose first
// character is none of '2', a line feed or NUL. The record breaker's
// record-end test looks across empty lines and NUL characters and a '2'
// line continues a record, so any other line start after a line feed is
// one that no record before it can take in: from there the scanner begins
// afresh but for the header state, which the caller carries over.
//
// The characters are those that get() gives (text-mode line ends already
// folded), so no CR LF pair or Ctrl-Z run can straddle a cut.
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

// The characters that get() would give from `input`, at most `limit` of
// them, appended to `into`; false once the data has ended.
bool read_characters(char_stream& input, std::vector<unsigned char>& into, std::size_t limit);

}  // namespace kelvor
