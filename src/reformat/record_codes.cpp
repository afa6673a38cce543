/*
 * Turns 64 bytes into one 64-bit mask per byte class, bit i standing for byte i, and picks at run
 * time which routine does so. Both routines read exactly p[0..64) at any alignment and fill only
 * the first byte_class_count masks; the unions stay unset until with_unions() runs.
 */
#include "reformat/record_codes.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kelvor {

#if defined(__SSE2__)
namespace {

// Indexed by byte_class, so the order must follow the enum. The first 0 only holds the place of
// `upper`, a range tested separately; the second is the real NUL.
constexpr unsigned char class_bytes[byte_class_count] = {
    '\r', '\n', '\\', '\t', '{', '}', '%', '&', '.', '2', '1', 0, 0, 0x1A};

void sse2_classes(const unsigned char* p, block_classes& out) noexcept {
  for (int k = 0; k < byte_class_count; ++k) out.of[k] = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    for (int k = 0; k < byte_class_count; ++k) {
      __m128i hit;
      if (k == static_cast<int>(byte_class::upper)) {
        // One signed compare tests the range: 'A' (65) wraps to -128 and 'Z' to -103, both below
        // -102, while '[' gives -102 and '@' wraps to 127.
        const __m128i shifted = _mm_sub_epi8(b, _mm_set1_epi8(static_cast<char>('A' + 128)));
        hit = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
      } else {
        hit = _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(class_bytes[k])));
      }
      out.of[k] |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << i;
    }
  }
}

#if defined(__x86_64__)
// Not on 32-bit x86, where the stack is not kept aligned for AVX values.
#define KELVOR_HAS_AVX2_PATH 1
[[gnu::target("avx2")]] void avx2_classes(const unsigned char* p, block_classes& out) noexcept {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  for (int k = 0; k < byte_class_count; ++k) {
    __m256i hit_low;
    __m256i hit_high;
    if (k == static_cast<int>(byte_class::upper)) {
      const __m256i from = _mm256_set1_epi8(static_cast<char>('A' + 128));
      const __m256i span = _mm256_set1_epi8(static_cast<char>(-128 + 26));
      hit_low = _mm256_cmpgt_epi8(span, _mm256_sub_epi8(low, from));
      hit_high = _mm256_cmpgt_epi8(span, _mm256_sub_epi8(high, from));
    } else {
      const __m256i c = _mm256_set1_epi8(static_cast<char>(class_bytes[k]));
      hit_low = _mm256_cmpeq_epi8(low, c);
      hit_high = _mm256_cmpeq_epi8(high, c);
    }
    // The cast to 32 bits unsigned comes first, since a hit at byte 31 makes the movemask negative
    // and widening it would set the whole upper half.
    out.of[k] = std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hit_low))} |
                std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hit_high))} << 32;
  }
}
#endif

}  // namespace

class_finder find_class_finder(vector_choice choice) noexcept {
#if defined(KELVOR_HAS_AVX2_PATH)
  const bool has_avx2 = __builtin_cpu_supports("avx2");
#else
  const bool has_avx2 = false;
#endif
  switch (choice) {
    case vector_choice::widest:
#if defined(KELVOR_HAS_AVX2_PATH)
      if (has_avx2) return avx2_classes;
#endif
      return sse2_classes;
    case vector_choice::sse2:
      return sse2_classes;
    case vector_choice::avx2:
#if defined(KELVOR_HAS_AVX2_PATH)
      if (has_avx2) return avx2_classes;
#endif
      // An explicit request for AVX2 does not fall back to SSE2, unlike `widest`.
      return nullptr;
    case vector_choice::none:
      return nullptr;
  }
  (void)has_avx2;
  return nullptr;
}

#else

class_finder find_class_finder(vector_choice) noexcept { return nullptr; }

#endif

}  // namespace kelvor
