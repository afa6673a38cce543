#include "reformat/part_cutter.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace kelvor {

namespace {

constexpr unsigned char ctrl_z = 0x1A;

constexpr bool may_start_part(unsigned char first) noexcept {
  return first != '2' && first != '\n' && first != 0 && first != '\r' && first != ctrl_z;
}

// The position of the first safe cut in `data` at `from` or after, or 0.
std::size_t find_cut(std::span<const unsigned char> data, std::size_t from) {
  std::size_t at = from == 0 ? 0 : from - 1;  // the line feed may stand just before `from`
  while (at + 1 < data.size()) {
    const void* found = std::memchr(data.data() + at, '\n', data.size() - 1 - at);
    if (found == nullptr) return 0;
    const auto lf = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data.data());
    if (lf + 1 >= from && may_start_part(data[lf + 1])) return lf + 1;
    at = lf + 1;
  }
  return 0;
}

// How many of the first `most` buffered bytes may be taken as they are
// stored: in text mode up to a Ctrl-Z, and not a CR at the span's end.
std::size_t stored_run(const char_stream& input, std::span<const unsigned char> buffered,
                       std::size_t most) {
  std::size_t n = std::min(buffered.size(), most);
  if (!input.text_mode()) return n;
  if (const void* found = std::memchr(buffered.data(), ctrl_z, n)) {
    n = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - buffered.data());
  }
  if (n > 0 && buffered[n - 1] == '\r') {
    // A CR at the span's end is left to get(); one before a line feed is
    // taken with it.
    if (n == buffered.size()) {
      --n;
    } else if (buffered[n] == '\n') {
      ++n;
    }
  }
  return n;
}

}  // namespace

bool read_stored(char_stream& input, part_bytes& into, std::size_t limit) {
  std::size_t got = 0;
  while (got < limit) {
    const std::span<const unsigned char> buffered = input.buffered_input();
    const std::size_t run = stored_run(input, buffered, limit - got);
    if (run > 0) {
      into.insert(into.end(), buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t>(run));
      input.consume_input(run);
      got += run;
      continue;
    }
    const int ch = input.get();
    if (ch < 0) return false;
    // A line feed that get() made of a CR LF is stored as the pair again: a
    // data CR before it must not take its line feed.
    if (ch == '\n' && input.text_mode()) into.push_back('\r');
    into.push_back(static_cast<unsigned char>(ch));
    ++got;
  }
  return true;
}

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
