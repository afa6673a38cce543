// Reads a file, as the reformatter would read it, in parts that can be
// converted each on its own: a part ends just before a line where a part
// may begin (may_begin_part, reformat/line_units.h, which says why), one
// that no record before it can take in: from there the scanner begins
// afresh but for the header state, which the caller carries over.
//
// A part holds the bytes as stored, read straight into it, to be read again
// through a stream of the input's mode, which gives the same characters as
// the input: the text-mode rules are left to the threads that convert. A
// cut comes only after a line feed and never before a CR or Ctrl-Z, so no
// CR LF pair and no Ctrl-Z run straddles it, and a Ctrl-Z run inside a part
// has the bytes after it that made the input give it as data.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/char_stream.h"

namespace kelvor {

// Bytes that a read fills: growing the vector leaves the new room as it
// is instead of clearing what the read overwrites at once.
template <typename T>
struct uncleared_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = uncleared_allocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using part_bytes = std::vector<unsigned char, uncleared_allocator<unsigned char>>;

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
  part_end read(char_stream& input, part_bytes& part, part_bytes& carry) const;
};

}  // namespace kelvor
