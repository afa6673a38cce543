// Floors of record-pass designs that take patterns rather than bytes, on the
// CREATE preset's settings (-l -c -s -u0) over a text-mode corpus whose
// header is present. As in design_floor.cpp, none of this is kelvor's code:
// each floor does the least a design of its kind must do, with no rule.
//
//  - patterns: the stops that a pass must still look at once the common
//    shapes are found by comparing shifted vectors: a CR LF is one stop (the
//    LF after a CR goes), and a '{' not followed by '.', or a '%' or '&'
//    that begins no keyword and touches no line end, is plain data.
//  - pattern_visit_copy: and each of those taken, the run before it copied.
//  - pattern_shaped: and the step for each shape as data: a join stores
//    nothing, a tab '{' '*', a field marker a break and itself, a keyword
//    broken after its letter, an Ostrane keyword on its own line; no branch
//    but the loop's. A stop that a step read past is cleared from the mask
//    by the offset where the step ended, not tested and skipped: that test
//    is a branch the processor cannot predict, and costs more than the step.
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

namespace kelvor::bench {

#if KELVOR_FLOOR_X86
namespace {

enum class width { sse2, avx2 };

// Bit i set when p[i] is a stop of the pattern design, for p[0..64); p[64..66]
// are read.
template <width w>
struct pattern_masks;

template <>
struct pattern_masks<width::sse2> {
  static std::uint64_t find(const unsigned char* p) noexcept {
    std::uint64_t stops = 0;
    std::uint64_t cr_all = 0;
    std::uint64_t lf_all = 0;
    for (int i = 0; i < 64; i += 16) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
      const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
      const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
      const auto line_endish = [&](__m128i v) {
        return _mm_or_si128(_mm_or_si128(eq(v, '\n'), eq(v, '\r')),
                            _mm_or_si128(eq(v, '\\'), eq(v, 0x1A)));
      };
      const auto upper = [](__m128i v) {
        const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('A' + 128)));
        return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
      };
      const __m128i le1 = line_endish(v1);
      const __m128i le2 = line_endish(v2);
      const __m128i up1 = upper(v1);
      const __m128i brace = _mm_and_si128(eq(v0, '{'), _mm_or_si128(eq(v1, '.'), le1));
      const __m128i pct = _mm_and_si128(
          eq(v0, '%'), _mm_or_si128(le1, _mm_and_si128(up1, _mm_or_si128(eq(v2, '%'), le2))));
      const __m128i amp = _mm_and_si128(
          eq(v0, '&'), _mm_or_si128(le1, _mm_and_si128(up1, _mm_or_si128(eq(v2, '&'), le2))));
      const __m128i cr = eq(v0, '\r');
      const __m128i lf = eq(v0, '\n');
      const __m128i rest = _mm_or_si128(_mm_or_si128(eq(v0, '\t'), eq(v0, '}')), eq(v0, 0x1A));
      const __m128i all = _mm_or_si128(_mm_or_si128(brace, pct), _mm_or_si128(amp, rest));
      stops |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(all))} << i;
      cr_all |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(cr))} << i;
      lf_all |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(lf))} << i;
    }
    return stops | cr_all | (lf_all & ~(cr_all << 1));
  }
};


[[gnu::target("avx2")]] inline __m256i eq32(__m256i v, char c) noexcept {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}
[[gnu::target("avx2")]] inline __m256i line_endish32(__m256i v) noexcept {
  return _mm256_or_si256(_mm256_or_si256(eq32(v, '\n'), eq32(v, '\r')),
                         _mm256_or_si256(eq32(v, '\\'), eq32(v, 0x1A)));
}
[[gnu::target("avx2")]] inline __m256i upper32(__m256i v) noexcept {
  const __m256i shifted = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>('A' + 128)));
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)), shifted);
}

template <>
struct pattern_masks<width::avx2> {
  [[gnu::target("avx2")]] static std::uint64_t find(const unsigned char* p) noexcept {
    std::uint64_t stops = 0;
    std::uint64_t cr_all = 0;
    std::uint64_t lf_all = 0;
    for (int i = 0; i < 64; i += 32) {
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
      const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
      const __m256i le1 = line_endish32(v1);
      const __m256i le2 = line_endish32(v2);
      const __m256i up1 = upper32(v1);
      const __m256i brace = _mm256_and_si256(eq32(v0, '{'), _mm256_or_si256(eq32(v1, '.'), le1));
      const __m256i pct = _mm256_and_si256(
          eq32(v0, '%'),
          _mm256_or_si256(le1, _mm256_and_si256(up1, _mm256_or_si256(eq32(v2, '%'), le2))));
      const __m256i amp = _mm256_and_si256(
          eq32(v0, '&'),
          _mm256_or_si256(le1, _mm256_and_si256(up1, _mm256_or_si256(eq32(v2, '&'), le2))));
      const __m256i cr = eq32(v0, '\r');
      const __m256i lf = eq32(v0, '\n');
      const __m256i rest =
          _mm256_or_si256(_mm256_or_si256(eq32(v0, '\t'), eq32(v0, '}')), eq32(v0, 0x1A));
      const __m256i all =
          _mm256_or_si256(_mm256_or_si256(brace, pct), _mm256_or_si256(amp, rest));
      stops |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(all))} << i;
      cr_all |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(cr))} << i;
      lf_all |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lf))} << i;
    }
    return stops | cr_all | (lf_all & ~(cr_all << 1));
  }
};

enum class pattern_floor { find, visit_copy, shaped };

struct totals {
  std::uint64_t found = 0;
  std::int64_t line_length = 0;
  unsigned char* out = nullptr;
};

// A shape: what the step at a stop stores and how far it reads. The step
// looks at the byte and, for a line end, at whether a '2' follows.
struct shape {
  std::uint32_t bytes = 0;     // stored after the break, if any
  std::uint32_t letter = 0;    // 1: byte 1 of `bytes` is the input's next byte
  std::int8_t length = 0;      // bytes of `bytes` kept
  std::int8_t advance = 1;     // input bytes taken
  std::int8_t entries = 0;     // data entries added to the line
  bool break_first = false;    // a break before, when the line has data
  bool break_after = false;    // a break after
};

struct shapes {
  std::array<std::uint8_t, 256> of{};
  std::array<shape, 8> list{};
  shapes() {
    list[1] = {0, 0, 0, 4, 0, false, false};               // CR LF '2': a join
    list[2] = {'{' | ('*' << 8), 0, 2, 1, 2, false, false};  // tab
    list[3] = {'}', 0, 1, 1, 1, true, false};                // field end
    list[4] = {'{' | ('.' << 8), 0, 2, 2, 2, true, false};   // field opening
    list[5] = {'%', 1, 2, 2, 0, false, true};                // keyword broken
    list[6] = {'%' | ('%' << 16), 1, 3, 3, 0, true, true};   // Ostrane keyword
    list[7] = {0, 0, 0, 2, 0, false, false};                 // LF '2'
    of['\r'] = 1;
    of['\t'] = 2;
    of['}'] = 3;
    of['{'] = 4;
    of['%'] = 5;
    of['&'] = 6;
    of['\n'] = 7;
  }
};

// The bits of the stops below `from` (a byte offset in the block, up to 80;
// below 0 at a block's start when the last step ended in the block before)
// cleared: a step that read past a stop has taken it.
inline std::uint64_t from_offset(std::uint64_t pending, std::ptrdiff_t from) noexcept {
  const std::uint64_t keep =
      from >= 64 ? 0 : ~std::uint64_t{0} << std::max<std::ptrdiff_t>(from, 0);
  return pending & keep;
}

template <width w, pattern_floor kind>
[[gnu::always_inline]] inline totals one_pass(const unsigned char* in, std::size_t size,
                                              unsigned char* out) noexcept {
  static const shapes table;
  // Locals, not the result: the bytes stored could alias the caller's slot.
  unsigned char* o = out;
  std::int64_t ll = 0;
  std::uint64_t found_count = 0;
  const unsigned char* run = in;
  for (std::size_t b = 0; b < size; b += 64) {
    const unsigned char* block = in + b;
    std::uint64_t pending = from_offset(pattern_masks<w>::find(block), run - block);
    if constexpr (kind == pattern_floor::find) {
      found_count += static_cast<std::uint64_t>(std::popcount(pending));
      run = block + 64;
      continue;
    }
    while (pending != 0) {
      const unsigned char* at = block + std::countr_zero(pending);
      const std::ptrdiff_t count = at - run;
      std::memcpy(o, run, 32);
      if (count > 32) [[unlikely]] std::memcpy(o, run, static_cast<std::size_t>(count));
      o += count;
      ll += count;
      if constexpr (kind == pattern_floor::visit_copy) {
        *o++ = *at;
        run = at + 1;
        pending &= pending - 1;
        continue;
      }
      const shape& s = table.list[table.of[*at]];
      const std::int64_t breaks_first = std::int64_t{s.break_first} & std::int64_t{ll > 0};
      std::memcpy(o, "\r\n2", 4);
      o += 3 * breaks_first;
      const std::uint32_t bytes = s.bytes | ((std::uint32_t{at[1]} << 8) * s.letter);
      std::memcpy(o, &bytes, 4);
      o += s.length;
      const std::int64_t breaks_after = std::int64_t{s.break_after};
      std::memcpy(o, "\r\n2", 4);
      o += 3 * breaks_after;
      // All ones keeps the line going; a break starts it again.
      const std::int64_t keep = ((breaks_first | breaks_after) - 1);
      ll = (ll & keep) + s.entries;
      found_count += ll > 60 ? 1 : 0;
      run = at + s.advance;
      pending = from_offset(pending, run - block);
    }
  }
  return totals{found_count, ll, o};
}

template <pattern_floor kind>
totals sse2_pass(const unsigned char* in, std::size_t size, unsigned char* out) noexcept {
  return one_pass<width::sse2, kind>(in, size, out);
}

template <pattern_floor kind>
[[gnu::target("avx2")]] totals avx2_pass(const unsigned char* in, std::size_t size,
                                 unsigned char* out) noexcept {
  return one_pass<width::avx2, kind>(in, size, out);
}

template <typename pass_fn>
void bench_pass(benchmark::State& state, const std::string* corpus, pass_fn pass) {
  const std::size_t size = corpus->size() / 64 * 64;
  std::vector<unsigned char> in(corpus->begin(), corpus->end());
  in.resize(size + 64, ' ');
  std::vector<unsigned char> out(2 * size + 256);
  for (auto _ : state) {
    const totals t = pass(in.data(), size, out.data());
    benchmark::DoNotOptimize(t.found);
    benchmark::DoNotOptimize(t.line_length);
    benchmark::DoNotOptimize(t.out);
    benchmark::ClobberMemory();
  }
  count_input(state, size);
}

}  // namespace

void register_pattern_floors(const std::string& corpus) {
  const auto add = [&](const char* name, totals (*pass)(const unsigned char*, std::size_t,
                                                         unsigned char*)) {
    register_floor(
        name, [pass](benchmark::State& state, const std::string* text) {
          bench_pass(state, text, pass);
        },
        corpus);
  };
  add("floor/patterns/sse2", sse2_pass<pattern_floor::find>);
  add("floor/pattern_visit_copy/sse2", sse2_pass<pattern_floor::visit_copy>);
  add("floor/pattern_shaped/sse2", sse2_pass<pattern_floor::shaped>);
  if (__builtin_cpu_supports("avx2")) {
    add("floor/patterns/avx2", avx2_pass<pattern_floor::find>);
    add("floor/pattern_visit_copy/avx2", avx2_pass<pattern_floor::visit_copy>);
    add("floor/pattern_shaped/avx2", avx2_pass<pattern_floor::shaped>);
  }
}

#else

void register_pattern_floors(const std::string&) {}

#endif

}  // namespace kelvor::bench
