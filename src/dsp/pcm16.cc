#include "dsp/pcm16.h"

#include <array>
#include <bit>
#include <cstring>

#include "dsp/simd_float.h"

#if defined(QUORVEL_WIDE)
#include <immintrin.h>
#endif

namespace quorvel {

namespace {

constexpr std::size_t kStep = 64;

#if defined(QUORVEL_WIDE)
// Little-endian int16 to floats scaled by 2^-15, eight at a time (whole
// eights only; returns how many it did). Every int16 is exact as a float and
// the scale a power of two: the same floats as one by one.
QUORVEL_WIDE std::size_t pcm16ToFloatWide(const std::uint8_t* bytes, std::size_t n, float* out) {
  const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
    const __m256 value = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(in));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(value, scale));
  }
  return i;
}
#endif

}  // namespace

void pcm16ToFloat(const std::uint8_t* bytes, std::size_t n, float* out, bool wide) {
  if constexpr (std::endian::native == std::endian::little) {
    // The bytes are the machine's own int16: fixed-length steps through a
    // small copy (the bytes need not be aligned), which vectorise, then
    // the rest one by one.
    std::size_t at = 0;
#if defined(QUORVEL_WIDE)
    if (wide) at = pcm16ToFloatWide(bytes, n, out);
#endif
    for (; at + kStep <= n; at += kStep) {
      std::array<std::int16_t, kStep> in;
      std::memcpy(in.data(), bytes + 2 * at, sizeof in);
      for (std::size_t i = 0; i < kStep; ++i) out[at + i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
    }
    for (; at < n; ++at) {
      std::int16_t in;
      std::memcpy(&in, bytes + 2 * at, sizeof in);
      out[at] = static_cast<float>(in) * (1.0f / 32768.0f);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const auto value = static_cast<std::int16_t>(
          static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
      out[i] = static_cast<float>(value) / 32768.0f;
    }
  }
}

}  // namespace quorvel
