#include "reformat/part_cutter.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "reformat/line_units.h"

namespace kelvor {

namespace {

// The position of the first safe cut in `data` at `from` or after, or 0.
std::size_t find_cut(std::span<const unsigned char> data, std::size_t from) {
  std::size_t at = from == 0 ? 0 : from - 1;  // the line feed may stand just before `from`
  while (at + 1 < data.size()) {
    const void* found = std::memchr(data.data() + at, '\n', data.size() - 1 - at);
    if (found == nullptr) return 0;
    const auto lf = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data.data());
    if (lf + 1 >= from && may_begin_part(data[lf + 1])) return lf + 1;
    at = lf + 1;
  }
  return 0;
}

}  // namespace

part_end part_reader::read(char_stream& input, part_bytes& part, part_bytes& carry) const {
  part.clear();
  part.swap(carry);
  std::size_t searched = std::max<std::size_t>(least, 1);
  for (;;) {
    if (part.size() > searched) {
      if (const std::size_t cut = find_cut(part, searched); cut != 0) {
        carry.assign(part.begin() + static_cast<std::ptrdiff_t>(cut), part.end());
        part.resize(cut);
        return part_end::cut;
      }
      searched = part.size();  // a line feed at the end still needs its next character
    }
    if (part.size() >= most) return part_end::no_cut;
    const std::size_t want = part.size() < least ? least - part.size() : std::min<std::size_t>(most - part.size(), 64 * 1024);
    // The bytes as stored are read back as the same characters: a cut comes
    // only after a line feed and before none of CR and Ctrl-Z, so no CR LF
    // pair and no Ctrl-Z run is parted, and only the data's end ends a run.
    const std::size_t had = part.size();
    part.resize(had + want);
    const std::size_t got = input.read_stored_bytes(std::span(part).subspan(had));
    part.resize(had + got);
    if (got == 0) return part_end::ended;
  }
}

}  // namespace kelvor
