#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace quorvel {

// Four floats in one register: the compiler's generic vectors (GCC and
// Clang), which become SSE on every x86-64 and NEON on ARM, and plain
// scalar code elsewhere. Loads and stores through memcpy need no alignment.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 loadFloat4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeFloat4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// Lane masks from comparisons of Float4s: all ones where true.
typedef int Int4 __attribute__((vector_size(16)));

// a where mask is set, b elsewhere.
inline Float4 selectFloat4(Int4 mask, Float4 a, Float4 b) {
  return std::bit_cast<Float4>((std::bit_cast<Int4>(a) & mask) | (std::bit_cast<Int4>(b) & ~mask));
}

// Bit i set where p[i] > 0, for the 64 floats from p (a NaN counts as not
// above 0).
inline std::uint64_t positiveBits64(const float* p) {
#if defined(__SSE2__)
  // Four comparisons' lane masks packed down to bytes, then one byte mask:
  // sixteen bits per step.
  const __m128 zero = _mm_setzero_ps();
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const float* q = p + 16 * k;
    const __m128i m0 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(q), zero));
    const __m128i m1 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(q + 4), zero));
    const __m128i m2 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(q + 8), zero));
    const __m128i m3 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(q + 12), zero));
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)) & 0xffffu)
            << (16 * k);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(p[i] > 0.0f) << i;
  return bits;
#endif
}

// Eight floats in one AVX register, for the few kernels that run wider
// where the processor has AVX2: only functions compiled for that target
// (QUORVEL_WIDE, defined where it can be) may use them, and only after
// wideFloats() said yes. Without FMA, so each lane rounds as the four-wide
// code does.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_WIDE __attribute__((target("avx2")))
typedef float Float8 __attribute__((vector_size(32)));

QUORVEL_WIDE inline Float8 loadFloat8(const float* p) {
  Float8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

QUORVEL_WIDE inline void storeFloat8(float* p, Float8 v) { std::memcpy(p, &v, sizeof v); }

typedef std::int32_t Int32x8 __attribute__((vector_size(32)));
typedef std::int64_t Int64x4 __attribute__((vector_size(32)));

// std::bit_cast for the wide vectors, compiled for their target (a function
// outside it may not return such a vector).
template <typename To, typename From>
QUORVEL_WIDE inline To wideBits(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &v, sizeof to);
  return to;
}

// selectFloat4 eight wide.
QUORVEL_WIDE inline Float8 selectFloat8(Int32x8 mask, Float8 a, Float8 b) {
  return wideBits<Float8>((wideBits<Int32x8>(a) & mask) | (wideBits<Int32x8>(b) & ~mask));
}

inline bool wideFloats() { return __builtin_cpu_supports("avx2"); }

// positiveBits64 eight floats per comparison: the same bits.
QUORVEL_WIDE inline std::uint64_t positiveBits64Wide(const float* p) {
  const __m256 zero = _mm256_setzero_ps();
  std::uint64_t bits = 0;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m256 above = _mm256_cmp_ps(_mm256_loadu_ps(p + 8 * k), zero, _CMP_GT_OQ);
    bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_ps(above))) << (8 * k);
  }
  return bits;
}
#else
inline bool wideFloats() { return false; }
#endif

}  // namespace quorvel
