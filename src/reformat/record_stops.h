// The stops of the whole-record pass in 64 bytes at once, and which of them
// have a common shape that the pass takes in one step with no branch.
//
// A stop is a byte that the pass must look at: a line end, a tab, a byte
// that may begin a field marker or a keyword the settings act on, and in
// text mode a CR or Ctrl-Z. Comparing shifted vectors (the bytes one, two
// and three places on) leaves out what needs no look: the LF of a CR LF,
// which the CR's step takes with it; a '{' with neither '.' nor a line end
// after it; a '%' or '&' that begins no keyword and has no line end among
// the two bytes after it. Those are data wherever they stand.
//
// Regular: a stop whose step depends only on the bytes found here and the
// line so far: a line end joined at once by a '2' line whose data goes on
// (CR LF '2' or LF '2', then no line end), a tab, '{' '.', '}', '%' X '%'
// with break_keywords (not with to_ampersand, where reading converts it), and
// '&' X '&' with to_percent followed by no line end.
//
// One finder per unit (vector_unit.h), each giving the same masks; the
// bytes one by one are the statement the others are tested against.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KELVOR_HAS_AVX2_UNIT 1
#else
#define KELVOR_HAS_AVX2_UNIT 0
#endif

#include "reformat/reformat_settings.h"

namespace kelvor {

struct stop_masks {
  std::uint64_t stops = 0;    // bit i: p[i] is a stop
  std::uint64_t regular = 0;  // a subset of stops
  // The closing '&' of each regular '&' X '&', which its step reads: bit i
  // for the '&' at i - 2.
  std::uint64_t closings = 0;

  friend bool operator==(const stop_masks&, const stop_masks&) = default;
};

class record_stop_finder {
 public:
  // The bytes a block's masks read: the block and three after it.
  static constexpr int block_width = 64;
  static constexpr int reads_past_block = 3;

  record_stop_finder() noexcept : record_stop_finder(reformat_settings{}, false) {}

  record_stop_finder(const reformat_settings& settings, bool text_input) noexcept
      : text_input_(text_input),
        fields_(settings.break_at_fields),
        percent_stops_(settings.break_keywords ||
                       settings.keyword_mode == keyword_conversion::to_ampersand),
        ampersand_stops_(settings.keyword_mode == keyword_conversion::to_percent),
        percent_regular_(settings.break_keywords &&
                         settings.keyword_mode != keyword_conversion::to_ampersand) {
#if defined(__SSE2__)
    const auto all = [](bool on) { return _mm_set1_epi8(static_cast<char>(on ? 0xFF : 0)); };
    text_input_16_ = all(text_input_);
    fields_16_ = all(fields_);
    percent_stops_16_ = all(percent_stops_);
    ampersand_stops_16_ = all(ampersand_stops_);
    percent_regular_16_ = all(percent_regular_);
#endif
  }

  // The masks of p[0..64), reading p[0..67).
  stop_masks bytes_one_by_one(const unsigned char* p) const noexcept {
    stop_masks m;
    for (int i = 0; i < block_width; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (stop_at(p + i, i > 0 && p[i - 1] == '\r')) m.stops |= bit;
      if (regular_at(p + i)) m.regular |= bit;
      if (p[i] == '&' && regular_at(p + i)) m.closings |= bit << 2;
    }
    m.regular &= m.stops;
    return m;
  }

  stop_masks baseline(const unsigned char* p) const noexcept {
#if defined(__SSE2__)
    std::uint64_t stops = 0;
    std::uint64_t regular = 0;
    std::uint64_t crs = 0;
    std::uint64_t lfs = 0;
    std::uint64_t ampersands = 0;
    for (int i = 0; i < block_width; i += 16) {
      const lanes16 l = classify16(p + i);
      stops |= std::uint64_t{l.stops} << i;
      regular |= std::uint64_t{l.regular} << i;
      crs |= std::uint64_t{l.crs} << i;
      lfs |= std::uint64_t{l.lfs} << i;
      ampersands |= std::uint64_t{l.ampersands} << i;
    }
    return finish(stops, regular, crs, lfs, ampersands);
#else
    return bytes_one_by_one(p);
#endif
  }

#if KELVOR_HAS_AVX2_UNIT
  [[gnu::target("avx2")]] stop_masks avx2(const unsigned char* p) const noexcept {
    std::uint64_t stops = 0;
    std::uint64_t regular = 0;
    std::uint64_t crs = 0;
    std::uint64_t lfs = 0;
    std::uint64_t ampersands = 0;
    for (int i = 0; i < block_width; i += 32) {
      const lanes32 l = classify32(p + i);
      stops |= std::uint64_t{l.stops} << i;
      regular |= std::uint64_t{l.regular} << i;
      crs |= std::uint64_t{l.crs} << i;
      lfs |= std::uint64_t{l.lfs} << i;
      ampersands |= std::uint64_t{l.ampersands} << i;
    }
    return finish(stops, regular, crs, lfs, ampersands);
  }
#endif

 private:
  static bool line_endish(unsigned char b) noexcept {
    return b == '\n' || b == '\r' || b == '\\' || b == 0x1A;
  }
  static bool upper(unsigned char b) noexcept { return b >= 'A' && b <= 'Z'; }
  // A keyword opener at p that may act: a keyword as it stands, or a line
  // end or backslash close enough to bring one.
  static bool may_open(const unsigned char* p, unsigned char opener) noexcept {
    return line_endish(p[1]) || (upper(p[1]) && (p[2] == opener || line_endish(p[2])));
  }

  bool stop_at(const unsigned char* p, bool after_cr) const noexcept {
    switch (p[0]) {
      case '\n': return !(text_input_ && after_cr);
      case '\r':
      case 0x1A: return text_input_;
      case '\t': return true;
      case '}': return fields_;
      case '{': return fields_ && (p[1] == '.' || line_endish(p[1]));
      case '%': return percent_stops_ && may_open(p, '%');
      case '&': return ampersand_stops_ && may_open(p, '&');
      default: return false;
    }
  }

  bool regular_at(const unsigned char* p) const noexcept {
    const bool keyword = upper(p[1]) && p[2] == p[0];
    switch (p[0]) {
      case '\n': return p[1] == '2' && !line_endish(p[2]);
      case '\r': return text_input_ && p[1] == '\n' && p[2] == '2' && !line_endish(p[3]);
      case '\t': return true;
      case '}': return fields_;
      case '{': return fields_ && p[1] == '.';
      case '%': return percent_regular_ && keyword;
      case '&': return ampersand_stops_ && keyword && !line_endish(p[3]);
      default: return false;
    }
  }

  // The LF of a CR LF is taken by the CR's step in text mode.
  // `ampersands`: where a regular '&' would be, as a stop or not.
  stop_masks finish(std::uint64_t stops, std::uint64_t regular, std::uint64_t crs,
                    std::uint64_t lfs, std::uint64_t ampersands) const noexcept {
    const std::uint64_t lone_lfs = text_input_ ? lfs & ~(crs << 1) : lfs;
    stops = (stops & ~lfs) | lone_lfs;
    return {stops, regular & stops, (ampersands & regular & stops) << 2};
  }

#if defined(__SSE2__)
  struct lanes16 {
    std::uint16_t stops, regular, crs, lfs, ampersands;
  };

  static __m128i eq16(__m128i v, char c) noexcept { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
  static __m128i line_endish16(__m128i v) noexcept {
    return _mm_or_si128(_mm_or_si128(eq16(v, '\n'), eq16(v, '\r')),
                        _mm_or_si128(eq16(v, '\\'), eq16(v, 0x1A)));
  }
  static __m128i upper16(__m128i v) noexcept {
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('A' - 128)));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  }
  static std::uint16_t bits16(__m128i v) noexcept {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(v));
  }

  lanes16 classify16(const unsigned char* p) const noexcept {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    const __m128i le1 = line_endish16(v1);
    const __m128i le2 = line_endish16(v2);
    const __m128i le3 = line_endish16(v3);
    const __m128i up1 = upper16(v1);
    const __m128i cr = eq16(v0, '\r');
    const __m128i lf = eq16(v0, '\n');
    const __m128i tab = eq16(v0, '\t');
    const __m128i two1 = eq16(v1, '2');
    const __m128i open = _mm_and_si128(eq16(v0, '{'), fields_16_);
    const __m128i close = _mm_and_si128(eq16(v0, '}'), fields_16_);
    const __m128i dot1 = eq16(v1, '.');
    const __m128i pct = eq16(v0, '%');
    const __m128i amp = _mm_and_si128(eq16(v0, '&'), ampersand_stops_16_);
    const __m128i pct_keyword = _mm_and_si128(up1, eq16(v2, '%'));
    const __m128i amp_keyword = _mm_and_si128(up1, eq16(v2, '&'));
    const __m128i pct_may = _mm_or_si128(le1, _mm_and_si128(up1, _mm_or_si128(eq16(v2, '%'), le2)));
    const __m128i amp_may = _mm_or_si128(le1, _mm_and_si128(up1, _mm_or_si128(eq16(v2, '&'), le2)));
    const __m128i text_stops = _mm_and_si128(_mm_or_si128(cr, eq16(v0, 0x1A)), text_input_16_);
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(text_stops, tab), _mm_or_si128(close, _mm_and_si128(open, _mm_or_si128(dot1, le1)))),
        _mm_or_si128(_mm_and_si128(_mm_and_si128(pct, percent_stops_16_), pct_may),
                     _mm_and_si128(amp, amp_may)));
    const __m128i cr_join = _mm_and_si128(
        _mm_and_si128(_mm_and_si128(cr, text_input_16_), eq16(v1, '\n')),
        _mm_andnot_si128(le3, eq16(v2, '2')));
    const __m128i lf_join = _mm_and_si128(lf, _mm_andnot_si128(le2, two1));
    const __m128i regular = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(cr_join, lf_join), _mm_or_si128(tab, close)),
        _mm_or_si128(_mm_and_si128(open, dot1),
                     _mm_or_si128(_mm_and_si128(_mm_and_si128(pct, percent_regular_16_), pct_keyword),
                                  _mm_andnot_si128(le3, _mm_and_si128(amp, amp_keyword)))));
    return {bits16(stops), bits16(regular), bits16(cr), bits16(lf), bits16(amp)};
  }

  __m128i text_input_16_;
  __m128i fields_16_;
  __m128i percent_stops_16_;
  __m128i ampersand_stops_16_;
  __m128i percent_regular_16_;
#endif

#if KELVOR_HAS_AVX2_UNIT
  struct lanes32 {
    std::uint32_t stops, regular, crs, lfs, ampersands;
  };

  [[gnu::target("avx2")]] static __m256i eq32(__m256i v, char c) noexcept {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
  }
  [[gnu::target("avx2")]] static __m256i line_endish32(__m256i v) noexcept {
    return _mm256_or_si256(_mm256_or_si256(eq32(v, '\n'), eq32(v, '\r')),
                           _mm256_or_si256(eq32(v, '\\'), eq32(v, 0x1A)));
  }
  [[gnu::target("avx2")]] static __m256i upper32(__m256i v) noexcept {
    const __m256i shifted = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>('A' - 128)));
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)), shifted);
  }
  [[gnu::target("avx2")]] static __m256i all32(bool on) noexcept {
    return _mm256_set1_epi8(static_cast<char>(on ? 0xFF : 0));
  }
  [[gnu::target("avx2")]] static std::uint32_t bits32(__m256i v) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }

  [[gnu::target("avx2")]] lanes32 classify32(const unsigned char* p) const noexcept {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
    const __m256i text_input = all32(text_input_);
    const __m256i fields = all32(fields_);
    const __m256i le1 = line_endish32(v1);
    const __m256i le2 = line_endish32(v2);
    const __m256i le3 = line_endish32(v3);
    const __m256i up1 = upper32(v1);
    const __m256i cr = eq32(v0, '\r');
    const __m256i lf = eq32(v0, '\n');
    const __m256i tab = eq32(v0, '\t');
    const __m256i two1 = eq32(v1, '2');
    const __m256i open = _mm256_and_si256(eq32(v0, '{'), fields);
    const __m256i close = _mm256_and_si256(eq32(v0, '}'), fields);
    const __m256i dot1 = eq32(v1, '.');
    const __m256i pct = eq32(v0, '%');
    const __m256i amp = _mm256_and_si256(eq32(v0, '&'), all32(ampersand_stops_));
    const __m256i pct_keyword = _mm256_and_si256(up1, eq32(v2, '%'));
    const __m256i amp_keyword = _mm256_and_si256(up1, eq32(v2, '&'));
    const __m256i pct_may =
        _mm256_or_si256(le1, _mm256_and_si256(up1, _mm256_or_si256(eq32(v2, '%'), le2)));
    const __m256i amp_may =
        _mm256_or_si256(le1, _mm256_and_si256(up1, _mm256_or_si256(eq32(v2, '&'), le2)));
    const __m256i text_stops = _mm256_and_si256(_mm256_or_si256(cr, eq32(v0, 0x1A)), text_input);
    const __m256i stops = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(text_stops, tab),
                        _mm256_or_si256(close, _mm256_and_si256(open, _mm256_or_si256(dot1, le1)))),
        _mm256_or_si256(_mm256_and_si256(_mm256_and_si256(pct, all32(percent_stops_)), pct_may),
                        _mm256_and_si256(amp, amp_may)));
    const __m256i cr_join = _mm256_and_si256(
        _mm256_and_si256(_mm256_and_si256(cr, text_input), eq32(v1, '\n')),
        _mm256_andnot_si256(le3, eq32(v2, '2')));
    const __m256i lf_join = _mm256_and_si256(lf, _mm256_andnot_si256(le2, two1));
    const __m256i regular = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(cr_join, lf_join), _mm256_or_si256(tab, close)),
        _mm256_or_si256(
            _mm256_and_si256(open, dot1),
            _mm256_or_si256(
                _mm256_and_si256(_mm256_and_si256(pct, all32(percent_regular_)), pct_keyword),
                _mm256_andnot_si256(le3, _mm256_and_si256(amp, amp_keyword)))));
    return {bits32(stops), bits32(regular), bits32(cr), bits32(lf), bits32(amp)};
  }
#endif

  bool text_input_;
  bool fields_;
  bool percent_stops_;
  bool ampersand_stops_;
  bool percent_regular_;
};

}  // namespace kelvor
