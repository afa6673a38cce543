// The vector pass of the record breaker's decided path. For each block of 64
// bytes it finds, with SSE2 (16 bytes at a time) or AVX2 (32) where the
// processor has it, which bytes are of the few classes the rules look at,
// as one bit mask per class; both widths give the same masks. From the
// masks of a block and of its neighbours, stops_of() then works out with
// shifts of whole masks what a step at each byte must do.
//
// A stop is a byte where the decided path writes something of its own: a
// line end whose next line joins the record, begins the next record or is
// a plain line, a tab, a field marker, the closing '%' of an SCCS keyword
// that is broken, the first '&' of an Ostrane keyword that is converted. A
// rare byte is one whose meaning the bytes seen here do not settle (a
// keyword or marker split by a line end, an empty line, a NUL, a Ctrl-Z, a
// line end of the other kind): from there the full rules go on.
//
// Pure functions of the bytes; callable from any thread.
#pragma once

#include <cstdint>

#include "reformat/vector_choice.h"

namespace kelvor {

enum class stop_code : std::uint8_t {
  data = 0,            // no stop
  join,                // a line end that a '2' line joins
  record_end,          // a line end before the next record's '1'
  join_escaped,        // the same two, at the escape backslash before the line end
  record_end_escaped,
  tab,
  field,               // the '{' of '{' '.'
  field_end,           // '}'
  closing,             // the closing '%' of '%' X '%'
  keyword,             // the first '&' of '&' X '&'
  last_end,            // a line end before a plain line: the records in a row end
  last_end_escaped,
};
inline constexpr int stop_code_count = 12;

enum class byte_class : std::uint8_t {
  cr, lf, backslash, tab, open_brace, close_brace, percent, ampersand, dot, two, one,
  upper,  // 'A' to 'Z'
  nul, ctrl_z,
  // Unions of those, worked out once per block (with_unions):
  lineish,     // what a line end, an escape backslash or a Ctrl-Z may turn a byte into
  line_stop,   // a byte after a line's '2' that ends that line at once
  not_plain,   // not the first byte of a plain line after a record
};
inline constexpr int byte_class_count = 14;  // found by the vector pass
inline constexpr int all_byte_classes = 17;

struct block_classes {
  std::uint64_t of[all_byte_classes];  // bit i: p[i] is of the class
};

// Fills in the unions of classes.
inline void with_unions(block_classes& b) noexcept {
  const auto at = [&](byte_class k) -> std::uint64_t& { return b.of[static_cast<int>(k)]; };
  using enum byte_class;
  at(line_stop) = at(cr) | at(lf) | at(ctrl_z);
  at(lineish) = at(line_stop) | at(backslash);
  at(not_plain) = at(line_stop) | at(one) | at(two) | at(nul);
}

using class_finder = void (*)(const unsigned char* p, block_classes& out) noexcept;

// The finder for the choice on this processor, or nullptr when there is none.
class_finder find_class_finder(vector_choice choice) noexcept;

// What the codes of a file depend on.
struct code_rules {
  bool cr_lf = true;      // line ends are CR LF (text mode reads them as one); else LF alone
  bool escapes = false;   // a backslash before a line end is an escape
  bool fields = false;    // '{' '.' and '}' break
  bool keywords = false;  // '%' X '%' breaks
  bool to_percent = false;
};

struct block_stops {
  std::uint64_t stops = 0;     // bit i: p[i] is a stop
  std::uint64_t rare = 0;      // bit i: p[i] is left to the full rules
  std::uint64_t closings = 0;  // the stops that are closing '%'
  std::uint64_t plane[4] = {}; // bit b of each stop's code
};

// The code of the stop at bit `at`.
inline unsigned code_at(const block_stops& s, int at) noexcept {
  return static_cast<unsigned>(((s.plane[0] >> at) & 1) | (((s.plane[1] >> at) & 1) << 1) |
                               (((s.plane[2] >> at) & 1) << 2) | (((s.plane[3] >> at) & 1) << 3));
}

// The class masks of a block and of its neighbours, shifted to any byte
// near it.
struct block_neighbours {
  const block_classes& before;
  const block_classes& now;
  const block_classes& after;

  // Bit i: the byte i + d (d from -2 to 6) is of class k.
  template <int d>
  [[gnu::always_inline]] std::uint64_t on(byte_class k) const noexcept {
    const auto c = static_cast<int>(k);
    if constexpr (d > 0) return (now.of[c] >> d) | (after.of[c] << (64 - d));
    if constexpr (d < 0) return (now.of[c] << -d) | (before.of[c] >> (64 + d));
    return now.of[c];
  }
  template <int d>
  [[gnu::always_inline]] std::uint64_t lineish() const noexcept {
    return on<d>(byte_class::lineish);
  }
  template <int d>
  [[gnu::always_inline]] std::uint64_t goes_on() const noexcept {
    return ~on<d>(byte_class::line_stop);
  }
  template <int d>
  [[gnu::always_inline]] std::uint64_t plain() const noexcept {
    return ~on<d>(byte_class::not_plain);
  }
};

// The stops of the block whose classes are `n.now`, for line ends of CR LF
// or of LF alone.
template <bool cr_lf>
[[gnu::always_inline]] inline block_stops stops_of(const block_neighbours& n,
                                                   const code_rules& rules) noexcept {
  using u = std::uint64_t;
  using enum byte_class;
  const u all = ~u{0};
  const u escapes = rules.escapes ? all : 0;
  constexpr int e = cr_lf ? 2 : 1;  // bytes of a line end

  u line_end;   // a line end begins here
  u other_end;  // a line end of the other kind
  u escape;     // an escape backslash before a line end
  if constexpr (cr_lf) {
    line_end = n.on<0>(cr) & n.on<1>(lf);
    other_end = n.on<0>(lf) & ~n.on<-1>(cr);
    escape = escapes & n.on<0>(backslash) & n.on<1>(cr) & n.on<2>(lf);
  } else {
    line_end = n.on<0>(lf);
    other_end = (n.on<0>(cr) & n.on<1>(lf)) | (n.on<0>(lf) & n.on<-1>(cr));
    escape = escapes & n.on<0>(backslash) & n.on<1>(lf);
  }
  const u plain_end = line_end & ~other_end & ~(escapes & n.on<-1>(backslash));
  const u joins = plain_end & n.on<e>(two) & n.goes_on<e + 1>();
  const u ends = plain_end & n.on<e>(one);
  const u leaves = plain_end & n.plain<e>();
  const u escaped_joins = escape & n.on<e + 1>(two) & n.goes_on<e + 2>();
  const u escaped_ends = escape & n.on<e + 1>(one);
  const u escaped_leaves = escape & n.plain<e + 1>();

  const u tabs = n.on<0>(tab);
  const u braces = rules.fields ? n.on<0>(open_brace) : 0;
  const u field_starts = braces & n.on<1>(dot);
  const u field_ends = rules.fields ? n.on<0>(close_brace) : 0;

  const u percents = rules.keywords ? n.on<0>(percent) : 0;
  const u upper_before = n.on<-1>(upper);
  const u closings = percents & upper_before & n.on<-2>(percent);
  const u ampersands = rules.to_percent ? n.on<0>(ampersand) : 0;
  const u openings = ampersands & n.on<1>(upper) & n.on<2>(ampersand);
  const u closes_one = upper_before & n.on<-2>(ampersand);
  // The keyword's line goes on after it, or a '2' line joins it.
  u keyword_line_end;
  if constexpr (cr_lf) {
    keyword_line_end = n.on<3>(cr) & n.on<4>(lf);
  } else {
    keyword_line_end = n.on<3>(lf);
  }
  const u line_after_keyword =
      ~n.lineish<3>() | (keyword_line_end & n.on<3 + e>(two) & n.goes_on<4 + e>());
  const u converted = openings & line_after_keyword & ~closes_one;
  const u keys = percents | ampersands;

  block_stops s;
  s.rare = other_end | n.on<0>(nul) | n.on<0>(ctrl_z) | (plain_end & ~(joins | ends | leaves)) |
           (escape & ~(escaped_joins | escaped_ends | escaped_leaves)) |
           (braces & n.lineish<1>()) |
           (keys & (n.lineish<1>() | (n.on<1>(upper) & n.lineish<2>()))) | (openings & ~converted);
  s.closings = closings;
  s.plane[0] = joins | escaped_joins | tabs | field_ends | converted | escaped_leaves;
  s.plane[1] = ends | escaped_joins | field_starts | field_ends | leaves | escaped_leaves;
  s.plane[2] = escaped_ends | tabs | field_starts | field_ends;
  s.plane[3] = closings | converted | leaves | escaped_leaves;
  s.stops = s.plane[0] | s.plane[1] | s.plane[2] | s.plane[3];
  return s;
}

}  // namespace kelvor
