// Floors of a record-pass design that decides every break of a block from
// the bytes around each one, found all at once by comparing shifted vectors,
// and then only copies: on the CREATE preset's settings (-l -c -s -u0) over a
// text-mode corpus whose header is present. As in design_floor.cpp, none of
// this is kelvor's code: each floor does the least the design must do.
//
// With these settings, and no line near the length limit, what is written at
// each stop follows from its own bytes and the byte before it: a CR LF '2'
// is a join (nothing), a CR LF '1' a record's end and the next record's
// start, a tab '{' '*', '{' '.' and '}' a break and themselves unless the
// line is empty, the closing '%' of '%' X '%' a break before it, the '&' of
// '&' X '&' a break and '%' before the keyword and '%' and a break after it,
// a backslash before a CR LF nothing. The break carries an escape backslash
// when the byte before it is a space or a backslash. So a vector pass gives
// each byte a code, and the step at a stop is one table row stored as is:
// no jump, and nothing waits on the step before but the output position and
// the line length, which is a running sum of the pieces' lengths (a prefix
// sum taken at the stops) and says only whether the block is common: a line
// that reaches the limit, and every rare byte (a lone CR or LF, a NUL, a
// Ctrl-Z, an empty line, a marker or keyword opener that begins nothing),
// sends the record to the full rules, which these floors only count.
//
//  - breaks/find: the stops, the rare bytes and the codes, 64 bytes at a time.
//  - breaks/count: the masks and the lines counted from them, no step per
//    stop (the breaks that depend on the line length all taken).
//  - breaks/copy: the masks, each stop taken, the piece before it copied and
//    one fixed row stored.
//  - breaks/write: the same with each stop's own row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVOR_FLOOR_X86 1
#endif

#include "design_floor.h"

// One template serves both widths; its AVX2 instance is inlined into a
// function built for AVX2, so no AVX value crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kelvor::bench {

#if KELVOR_FLOOR_X86
namespace {

// What a stop is, worked out for every byte by the vector pass.
enum code : std::uint8_t {
  data = 0,
  join = 1,       // the CR of CR LF '2'
  next = 2,       // the CR of CR LF '1': a record's end, the next one's start
  tab = 3,
  field = 4,      // the '{' of '{' '.'
  field_end = 5,  // '}'
  closing = 6,    // the closing '%' of '%' X '%'
  opening = 7,    // the first '&' of '&' X '&'
  closed = 8,     // its last '&'
  unescape = 9,   // a backslash before a CR LF
  escaped = 16,   // added: the byte before is a space or a backslash
};

// The step at a stop, as data: 32 bytes, so that its place is the code
// shifted.
struct row {
  std::uint64_t bytes = 0;        // stored as one word, `length` of them kept
  std::uint32_t line_break = 0;   // stored before them
  std::int32_t break_length = 0;  // kept when the line holds data; 0: no break before
  std::int64_t keep = -1;         // all ones: the line goes on
  std::int8_t length = 0;
  std::int8_t advance = 0;  // input bytes taken from the stop on
  std::int8_t lines = 0;
  std::int8_t limit = 60;   // the line length above which the record is not common
  std::int8_t add = 0;      // entries then added to the line
};
static_assert(sizeof(row) == 32);

struct rows {
  std::array<row, 32> of{};
  rows() {
    const auto word = [](const std::string& text) {
      std::uint64_t w = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        w |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
      }
      return w;
    };
    for (std::size_t e = 0; e < 2; ++e) {
      const std::string brk = e ? "\\\r\n2" : "\r\n2";
      const auto emit = [&](const std::string& text, int advance, int lines, int limit,
                            std::int64_t keep, int add, bool breaks_first) {
        return row{word(text), static_cast<std::uint32_t>(word(brk)),
                   breaks_first ? static_cast<std::int32_t>(brk.size()) : 0, keep,
                   static_cast<std::int8_t>(text.size()), static_cast<std::int8_t>(advance),
                   static_cast<std::int8_t>(lines), static_cast<std::int8_t>(limit),
                   static_cast<std::int8_t>(add)};
      };
      row* r = of.data() + (e ? escaped : 0);
      r[data] = emit("", 0, 0, 60, -1, 0, false);
      r[join] = emit("", 3, 0, 60, -1, 0, false);
      r[next] = emit(e ? "\\\r\n1" : "\r\n1", 3, 1, 60, 0, 0, false);
      r[tab] = emit("{*", 1, 0, 58, -1, 2, false);
      r[field] = emit("{.", 2, 0, 60, 0, 2, true);
      r[field_end] = emit("}", 1, 0, 60, 0, 1, true);
      // Broken before the closing '%', which stays to begin what follows;
      // below the limit only (the '%' X before it is counted).
      r[closing] = emit("\r\n2", 0, 1, 59, 0, 0, false);
      r[opening] = emit("%", 1, 0, 60, 0, 1, true);
      r[closed] = emit("%\r\n2", 1, 1, 60, 0, 0, false);
      r[unescape] = emit("", 1, 0, 60, -1, 0, false);
    }
  }
};

struct masks {
  std::uint64_t stops = 0;
  std::uint64_t rare = 0;
  std::uint64_t lf = 0;
  std::uint64_t cr = 0;
  std::uint64_t breaks = 0;  // stops that write a line end whatever the line holds
  std::uint64_t maybe = 0;   // stops that break only when the line holds data
};

// The vector operations of one width.
struct sse2_ops {
  using v = __m128i;
  static constexpr int width = 16;
  static v load(const unsigned char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(unsigned char* p, v x) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
  }
  static void copy32(unsigned char* to, const unsigned char* from) noexcept {
    store(to, load(from));
    store(to + 16, load(from + 16));
  }
  static v eq(v x, char c) noexcept { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }
  static v same(v x, v y) noexcept { return _mm_cmpeq_epi8(x, y); }
  static v upper(v x) noexcept {
    const __m128i shifted = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>('A' + 128)));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  }
  static v both(v a, v b) noexcept { return _mm_and_si128(a, b); }
  static v either(v a, v b) noexcept { return _mm_or_si128(a, b); }
  static v but(v a, v b) noexcept { return _mm_andnot_si128(b, a); }  // a and not b
  static v value(v m, char c) noexcept { return _mm_and_si128(m, _mm_set1_epi8(c)); }
  static std::uint64_t bits(v m) noexcept {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(m));
  }
};

struct avx2_ops {
  using v = __m256i;
  static constexpr int width = 32;
  [[gnu::target("avx2")]] static v load(const unsigned char* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  [[gnu::target("avx2")]] static void store(unsigned char* p, v x) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
  }
  [[gnu::target("avx2")]] static void copy32(unsigned char* to, const unsigned char* from) noexcept {
    store(to, load(from));
  }
  [[gnu::target("avx2")]] static v eq(v x, char c) noexcept {
    return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c));
  }
  [[gnu::target("avx2")]] static v same(v x, v y) noexcept { return _mm256_cmpeq_epi8(x, y); }
  [[gnu::target("avx2")]] static v upper(v x) noexcept {
    const __m256i shifted = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>('A' + 128)));
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)), shifted);
  }
  [[gnu::target("avx2")]] static v both(v a, v b) noexcept { return _mm256_and_si256(a, b); }
  [[gnu::target("avx2")]] static v either(v a, v b) noexcept { return _mm256_or_si256(a, b); }
  [[gnu::target("avx2")]] static v but(v a, v b) noexcept { return _mm256_andnot_si256(b, a); }
  [[gnu::target("avx2")]] static v value(v m, char c) noexcept {
    return _mm256_and_si256(m, _mm256_set1_epi8(c));
  }
  [[gnu::target("avx2")]] static std::uint64_t bits(v m) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
  }
};

// The masks of p[0..64) and each byte's code; reads p[-2..67).
template <typename ops>
[[gnu::always_inline]] inline masks block_masks(const unsigned char* p,
                                                unsigned char* code_of) noexcept {
  masks m;
  for (int i = 0; i < 64; i += ops::width) {
    const auto b = ops::load(p + i);
    const auto before = ops::load(p + i - 1);
    const auto after = ops::load(p + i + 1);
    const auto after2 = ops::load(p + i + 2);
    const auto cr = ops::eq(b, '\r');
    const auto tabs = ops::eq(b, '\t');
    const auto brace = ops::eq(b, '{');
    const auto field_ends = ops::eq(b, '}');
    const auto pct = ops::eq(b, '%');
    const auto amp = ops::eq(b, '&');
    const auto key = ops::either(pct, amp);
    const auto next_one = ops::both(cr, ops::eq(after2, '1'));
    const auto joins = ops::both(cr, ops::eq(after2, '2'));
    const auto fields = ops::both(brace, ops::eq(after, '.'));
    const auto closings = ops::both(ops::both(key, ops::upper(before)),
                                    ops::same(ops::load(p + i - 2), b));
    const auto openings = ops::both(ops::both(key, ops::upper(after)), ops::same(after2, b));
    const auto pct_closings = ops::both(closings, pct);
    const auto amp_openings = ops::both(openings, amp);
    const auto amp_closings = ops::both(closings, amp);
    const auto unescapes = ops::both(ops::eq(b, '\\'), ops::eq(after, '\r'));
    const auto escaping = ops::either(ops::eq(before, ' '), ops::eq(before, '\\'));
    // A CR LF before anything but a '1' or '2' line, a NUL, a Ctrl-Z, a
    // '{' or a '%' or '&' that begins nothing, '&' X '&' X '&'.
    const auto rare = ops::either(
        ops::either(ops::but(cr, ops::both(ops::eq(after, '\n'), ops::either(joins, next_one))),
                    ops::either(ops::eq(b, 0), ops::eq(b, 0x1A))),
        ops::either(ops::either(ops::but(brace, fields), ops::both(amp_openings, amp_closings)),
                    ops::but(key, ops::either(openings, closings))));
    const auto code = ops::either(
        ops::either(ops::either(ops::value(joins, join), ops::value(next_one, next)),
                    ops::either(ops::value(tabs, tab), ops::value(fields, field))),
        ops::either(
            ops::either(ops::value(field_ends, field_end), ops::value(pct_closings, closing)),
            ops::either(ops::either(ops::value(amp_openings, opening),
                                    ops::value(amp_closings, closed)),
                        ops::either(ops::value(unescapes, unescape),
                                    ops::value(escaping, escaped)))));
    ops::store(code_of + i, code);
    const auto stops = ops::either(
        ops::either(ops::either(joins, next_one), ops::either(tabs, fields)),
        ops::either(ops::either(field_ends, pct_closings),
                    ops::either(ops::either(amp_openings, amp_closings), unescapes)));
    m.stops |= ops::bits(stops) << i;
    m.rare |= ops::bits(rare) << i;
    m.lf |= ops::bits(ops::eq(b, '\n')) << i;
    m.cr |= ops::bits(cr) << i;
    m.breaks |= ops::bits(ops::either(ops::either(next_one, pct_closings), amp_closings)) << i;
    m.maybe |= ops::bits(ops::either(ops::either(fields, field_ends), amp_openings)) << i;
  }
  // An LF is rare unless it follows a CR (a CR at the block's end is taken
  // as followed by its LF: its own test saw the byte after it).
  m.rare |= m.lf & ~((m.cr << 1) | 1);
  return m;
}

enum class breaks_floor { find, count, copy, write };

struct totals {
  std::uint64_t lines = 0;
  std::uint64_t rare = 0;
  unsigned char* out = nullptr;
};

template <typename ops, breaks_floor kind>
[[gnu::always_inline]] inline totals one_pass(const unsigned char* in, std::size_t size,
                                              unsigned char* out) noexcept {
  static const rows table;
  // The codes of a block are worked out a block ahead: a byte loaded from a
  // vector just stored waits for the store to leave, one stored a block
  // before is there.
  alignas(64) unsigned char code_of[2][64];
  unsigned char* o = out;
  std::int64_t line = 0;
  std::uint64_t lines = 0;
  std::uint64_t rare = 0;
  std::int64_t uncommon = 0;
  const unsigned char* run = in;
  masks ahead = block_masks<ops>(in, code_of[0]);
  for (std::size_t b = 0; b < size; b += 64) {
    const unsigned char* block = in + b;
    const masks m = ahead;
    const unsigned char* const these = code_of[(b / 64) & 1];
    ahead = block_masks<ops>(block + 64, code_of[((b / 64) + 1) & 1]);
    rare += m.rare != 0 ? 1 : 0;
    if constexpr (kind == breaks_floor::find) {
      lines += m.stops ^ these[b & 63];
      continue;
    }
    if constexpr (kind == breaks_floor::count) {
      // The line length decides a "maybe" break: here taken as always, the
      // least the count could cost.
      lines += static_cast<std::uint64_t>(std::popcount(m.breaks) + std::popcount(m.maybe));
      continue;
    }
    for (std::uint64_t pending = m.stops; pending != 0; pending &= pending - 1) {
      const int at_offset = std::countr_zero(pending);
      const unsigned char* at = block + at_offset;
      const std::ptrdiff_t count = at - run;
      ops::copy32(o, run);
      if (count > 32) [[unlikely]] std::memcpy(o, run, static_cast<std::size_t>(count));
      o += count;
      line += count;
      // copy: every stop takes the tab's row, so that no row waits on a code.
      const row& r = table.of[kind == breaks_floor::copy ? std::uint8_t{tab} : these[at_offset]];
      std::memcpy(o, &r.line_break, 4);
      const std::int64_t breaks = line > 0 ? 1 : 0;
      o += r.break_length & -breaks;
      std::memcpy(o, &r.bytes, 8);
      o += r.length;
      lines += static_cast<std::uint64_t>(r.lines + (breaks & (r.break_length != 0 ? 1 : 0)));
      uncommon |= r.limit - line;  // negative past the limit
      line = (line & r.keep) + r.add;
      run = at + r.advance;
    }
  }
  return totals{lines, rare + (uncommon < 0 ? 1 : 0), o};
}

template <breaks_floor kind>
totals sse2_pass(const unsigned char* in, std::size_t size, unsigned char* out) noexcept {
  return one_pass<sse2_ops, kind>(in, size, out);
}

template <breaks_floor kind>
[[gnu::target("avx2")]] totals avx2_pass(const unsigned char* in, std::size_t size,
                                         unsigned char* out) noexcept {
  return one_pass<avx2_ops, kind>(in, size, out);
}

void bench_pass(benchmark::State& state, const std::string* corpus,
                totals (*pass)(const unsigned char*, std::size_t, unsigned char*)) {
  const std::size_t size = corpus->size() / 64 * 64;
  // 64 bytes before and after, for the shifted loads.
  std::vector<unsigned char> in(size + 192, ' ');
  std::copy(corpus->begin(), corpus->begin() + static_cast<std::ptrdiff_t>(size), in.begin() + 64);
  std::vector<unsigned char> out(2 * size + 256);
  totals t;
  for (auto _ : state) {
    t = pass(in.data() + 64, size, out.data());
    benchmark::DoNotOptimize(t.lines);
    benchmark::DoNotOptimize(t.out);
    benchmark::ClobberMemory();
  }
  count_input(state, size);
  benchmark::DoNotOptimize(t.rare);
}

}  // namespace

void register_break_floors(const std::string& corpus) {
  const auto add = [&](const char* name,
                       totals (*pass)(const unsigned char*, std::size_t, unsigned char*)) {
    register_floor(
        name, [pass](benchmark::State& state, const std::string* text) {
          bench_pass(state, text, pass);
        },
        corpus);
  };
  add("floor/breaks/find/sse2", sse2_pass<breaks_floor::find>);
  add("floor/breaks/count/sse2", sse2_pass<breaks_floor::count>);
  add("floor/breaks/copy/sse2", sse2_pass<breaks_floor::copy>);
  add("floor/breaks/write/sse2", sse2_pass<breaks_floor::write>);
  if (__builtin_cpu_supports("avx2")) {
    add("floor/breaks/find/avx2", avx2_pass<breaks_floor::find>);
    add("floor/breaks/count/avx2", avx2_pass<breaks_floor::count>);
    add("floor/breaks/copy/avx2", avx2_pass<breaks_floor::copy>);
    add("floor/breaks/write/avx2", avx2_pass<breaks_floor::write>);
  }
}

#else

void register_break_floors(const std::string&) {}

#endif

}  // namespace kelvor::bench
