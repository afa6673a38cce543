// Finding the bytes of a small set, for the reformatter's fast loops.
//
// The runs between the bytes that need a look are short (a few bytes in
// typical record data), so a loop that tests byte by byte costs a missed
// branch at nearly every run's end. With SSE2 (every x86-64 processor) 16
// bytes are tested at once and the first hit is taken from a bit mask; other
// processors, and sets of more than 8 bytes, test byte by byte.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvor {

class byte_set {
 public:
  static constexpr int vector_capacity = 8;

  byte_set() noexcept { fill_vectors(); }

  void add(unsigned char b) noexcept {
    if (!contains(b)) {
      bits_[b / 64U] |= std::uint64_t{1} << (b % 64U);
      if (count_ < vector_capacity) listed_[static_cast<std::size_t>(count_)] = b;
      ++count_;
    }
    fill_vectors();
  }

  bool contains(unsigned char b) const noexcept {
    return ((bits_[b / 64U] >> (b % 64U)) & 1U) != 0;
  }

  // The index of the first member among p[0..n), or n.
  std::size_t first_in(const unsigned char* p, std::size_t n) const noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (count_ <= vector_capacity) {
      for (; i + 16 <= n; i += 16) {
        const unsigned mask = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
      }
    }
#endif
    while (i < n && !contains(p[i])) ++i;
    return i;
  }

  // Whether mask16() can be asked.
  bool by_vector() const noexcept {
#if defined(__SSE2__)
    return count_ <= vector_capacity;
#else
    return false;
#endif
  }

  // Bit i set when p[i] is a member, for p[0..16); only where by_vector().
  unsigned mask16(const unsigned char* p) const noexcept {
#if defined(__SSE2__)
    return hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
#else
    (void)p;
    return 0;
#endif
  }

 private:
  // Each vector holds one member in all 16 bytes; unused ones repeat the
  // first member, or hold a byte outside the set while it is empty.
  void fill_vectors() noexcept {
#if defined(__SSE2__)
    unsigned char outside = 0;
    while (contains(outside)) ++outside;  // the set never holds all 256
    for (int i = 0; i < vector_capacity; ++i) {
      const unsigned char b = count_ == 0 ? outside : listed_[static_cast<std::size_t>(i < count_ ? i : 0)];
      vectors_[i] = _mm_set1_epi8(static_cast<char>(b));
    }
#endif
  }

  std::array<std::uint64_t, 4> bits_{};
  std::array<unsigned char, vector_capacity> listed_{};
  int count_ = 0;
#if defined(__SSE2__)
  unsigned hits(__m128i bytes) const noexcept {
    __m128i hit = _mm_setzero_si128();
    for (const __m128i& v : vectors_) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, v));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }

  __m128i vectors_[vector_capacity]{};
#endif
};

}  // namespace kelvor
