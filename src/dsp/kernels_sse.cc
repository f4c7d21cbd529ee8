// The four-wide kernels: the compiler's generic vectors of four floats,
// SSE2 on every x86-64 (NEON on ARM), for the baseline target. The same
// floats as the scalar kernels, bit for bit.

#include <bit>
#include <cstring>

#include "dsp/kernel_levels.h"
#include "dsp/lane_kernels.h"
#include "dsp/simd_float.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::kernel_levels {

namespace {

constexpr std::size_t kGroup = 16;  // outputs computed together, in registers
constexpr std::size_t kFrame = 8;

// kGroup outputs of a half-band filter of 2 * kHalf + 1 taps (kHalf odd).
// The sums stay in registers; the loop over the taps unrolls.
template <std::size_t kHalf>
void halfBandGroup(const float* even, const float* odd, const float* taps, float* out) {
  const float* centre = odd + (kHalf - 1) / 2;
  Float4 a0 = taps[kHalf] * loadFloat4(centre);
  Float4 a1 = taps[kHalf] * loadFloat4(centre + 4);
  Float4 a2 = taps[kHalf] * loadFloat4(centre + 8);
  Float4 a3 = taps[kHalf] * loadFloat4(centre + 12);
  for (std::size_t k = 1; k <= kHalf; k += 2) {
    const float* early = even + (kHalf - k) / 2;
    const float* late = even + (kHalf + k) / 2;
    const float h = taps[kHalf + k];
    a0 += h * (loadFloat4(early) + loadFloat4(late));
    a1 += h * (loadFloat4(early + 4) + loadFloat4(late + 4));
    a2 += h * (loadFloat4(early + 8) + loadFloat4(late + 8));
    a3 += h * (loadFloat4(early + 12) + loadFloat4(late + 12));
  }
  storeFloat4(out, a0);
  storeFloat4(out + 4, a1);
  storeFloat4(out + 8, a2);
  storeFloat4(out + 12, a3);
}

template <std::size_t kHalf>
void halfBand(const float* even, const float* odd, const float* taps, std::size_t outputs, float* out) {
  for (std::size_t m = 0; m < outputs; m += kGroup) halfBandGroup<kHalf>(even + m, odd + m, taps, out + m);
}

// Four pairs from p: their first samples into even, their second into odd.
void splitFour(const float* p, float* even, float* odd) {
  const Float4 first = loadFloat4(p);
  const Float4 second = loadFloat4(p + 4);
  storeFloat4(even, __builtin_shufflevector(first, second, 0, 2, 4, 6));
  storeFloat4(odd, __builtin_shufflevector(first, second, 1, 3, 5, 7));
}

void halfBandEarlySplit(const float* even, const float* odd, const float* taps, std::size_t outputs, float* first,
                        float* second) {
  float group[kGroup];
  for (std::size_t m = 0; m < outputs; m += kGroup) {
    halfBandGroup<7>(even + m, odd + m, taps, group);
    splitFour(group, first + m / 2, second + m / 2);
    splitFour(group + 8, first + m / 2 + 4, second + m / 2 + 4);
  }
}

void splitFloats(const float* in, std::size_t pairs, float* even, float* odd) {
  std::size_t p = 0;
  for (; p + 4 <= pairs; p += 4) splitFour(in + 2 * p, even + p, odd + p);
  for (; p < pairs; ++p) {
    even[p] = in[2 * p];
    odd[p] = in[2 * p + 1];
  }
}

void splitPcm16(const std::int16_t* in, std::size_t pairs, float* even, float* odd, float scale) {
  std::size_t p = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // A pair is one 32-bit lane, its first sample in the low half: the
    // shifts sign-extend each half.
    // A scale of 1 leaves the multiply out.
    const Float4 scales = {scale, scale, scale, scale};
    const bool scaled = scale != 1.0f;
    for (; p + 4 <= pairs; p += 4) {
      Int4 both;
      std::memcpy(&both, in + 2 * p, sizeof both);
      const Float4 first = __builtin_convertvector((both << 16) >> 16, Float4);
      const Float4 second = __builtin_convertvector(both >> 16, Float4);
      storeFloat4(even + p, scaled ? first * scales : first);
      storeFloat4(odd + p, scaled ? second * scales : second);
    }
  }
  for (; p < pairs; ++p) {
    even[p] = static_cast<float>(in[2 * p]) * scale;
    odd[p] = static_cast<float>(in[2 * p + 1]) * scale;
  }
}

// 16 (kGroup) outputs of a symmetric FIR at once (x reaches that far): the
// group's sums stay in registers over all taps, each pair x[i + k] + x[i +
// taps - 1 - k] is added once and serves both tap sets.
template <bool kBoth>
void symmetricFirGroup(const float* x, const float* taps, const float* second, std::size_t tapCount, float* out,
                       float* secondOut) {
  const std::size_t half = tapCount / 2;
  // Named so that they stay in registers through the loop over the taps.
  const float* m = x + half;
  Float4 a0 = taps[half] * loadFloat4(m);
  Float4 a1 = taps[half] * loadFloat4(m + 4);
  Float4 a2 = taps[half] * loadFloat4(m + 8);
  Float4 a3 = taps[half] * loadFloat4(m + 12);
  Float4 b0 = {}, b1 = {}, b2 = {}, b3 = {};
  if constexpr (kBoth) {
    b0 = second[half] * loadFloat4(m);
    b1 = second[half] * loadFloat4(m + 4);
    b2 = second[half] * loadFloat4(m + 8);
    b3 = second[half] * loadFloat4(m + 12);
  }
  for (std::size_t k = 0; k < half; ++k) {
    const float* early = x + k;
    const float* late = x + (tapCount - 1 - k);
    const Float4 p0 = loadFloat4(early) + loadFloat4(late);
    const Float4 p1 = loadFloat4(early + 4) + loadFloat4(late + 4);
    const Float4 p2 = loadFloat4(early + 8) + loadFloat4(late + 8);
    const Float4 p3 = loadFloat4(early + 12) + loadFloat4(late + 12);
    const float h = taps[k];
    a0 += h * p0;
    a1 += h * p1;
    a2 += h * p2;
    a3 += h * p3;
    if constexpr (kBoth) {
      const float g = second[k];
      b0 += g * p0;
      b1 += g * p1;
      b2 += g * p2;
      b3 += g * p3;
    }
  }
  storeFloat4(out, a0);
  storeFloat4(out + 4, a1);
  storeFloat4(out + 8, a2);
  storeFloat4(out + 12, a3);
  if constexpr (kBoth) {
    storeFloat4(secondOut, b0);
    storeFloat4(secondOut + 4, b1);
    storeFloat4(secondOut + 8, b2);
    storeFloat4(secondOut + 12, b3);
  }
}

void symmetricFir(const float* x, const float* taps, const float* second, std::size_t tapCount, std::size_t n,
                  float* out, float* secondOut) {
  float last[kGroup];
  float secondLast[kGroup];
  for (std::size_t done = 0; done < n; done += kGroup) {
    // The last group, when short, goes through a scratch copy: out has room
    // for n outputs only.
    const bool whole = done + kGroup <= n;
    float* y = whole ? out + done : last;
    float* z = secondOut == nullptr ? nullptr : whole ? secondOut + done : secondLast;
    if (z != nullptr) {
      symmetricFirGroup<true>(x + done, taps, second, tapCount, y, z);
    } else {
      symmetricFirGroup<false>(x + done, taps, nullptr, tapCount, y, nullptr);
    }
    if (!whole) {
      std::memcpy(out + done, last, (n - done) * sizeof(float));
      if (z != nullptr) std::memcpy(secondOut + done, secondLast, (n - done) * sizeof(float));
    }
  }
}

void mixTilt(float* out, const float* flat, const float* slope, float w, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) storeFloat4(out + i, loadFloat4(flat + i) + w * loadFloat4(slope + i));
  for (; i < n; ++i) out[i] = flat[i] + w * slope[i];
}

// Bit i set where p[i] > 0, for the 64 floats from p (a NaN counts as not
// above 0).
std::uint64_t positiveBits64(const float* p) {
#if defined(__SSE2__)
  // Four comparisons' lane masks packed down to bytes, then one byte mask:
  // sixteen bits per step.
  const __m128 zero = _mm_setzero_ps();
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const float* q = p + 16 * k;
    const __m128i m0 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(q), zero));
    const __m128i m1 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(q + 4), zero));
    const __m128i m2 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(q + 8), zero));
    const __m128i m3 = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(q + 12), zero));
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)) & 0xffffu) << (16 * k);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(p[i] > 0.0f) << i;
  return bits;
#endif
}

void signWords(const float* window, std::size_t words, std::uint64_t* positive) {
  for (std::size_t w = 0; w < words; ++w) positive[w] = positiveBits64(window + 64 * w);
}

// The four lanes of each of v0 .. v3 summed, as (v[0] + v[2]) + (v[1] + v[3]),
// into the lanes of one vector.
Float4 laneSums(Float4 v0, Float4 v1, Float4 v2, Float4 v3) {
  const Float4 s01 = __builtin_shufflevector(v0, v1, 0, 4, 1, 5) + __builtin_shufflevector(v0, v1, 2, 6, 3, 7);
  const Float4 s23 = __builtin_shufflevector(v2, v3, 0, 4, 1, 5) + __builtin_shufflevector(v2, v3, 2, 6, 3, 7);
  return __builtin_shufflevector(s01, s23, 0, 1, 4, 5) + __builtin_shufflevector(s01, s23, 2, 3, 6, 7);
}

// Value and slope of the polynomial through the eight samples around at
// (at[-4] .. at[3]) at the table point step: both dot products four lanes
// wide, still to be summed across the lanes.
void polynomialAt(const float* at, int step, Float4& value, Float4& slope) {
  const Basis& b = kBasis.entry[step];
  const Float4 early = loadFloat4(at - 4);
  const Float4 late = loadFloat4(at);
  value = loadFloat4(b.value) * early + loadFloat4(b.value + 4) * late;
  slope = loadFloat4(b.slope) * early + loadFloat4(b.slope + 4) * late;
}

// Four changes at a time, so that the divisions run four wide; in two
// passes over all changes, so that no pass waits long on one change's chain
// of steps.
void locateCrossings(const float* w, const std::uint16_t* changes, std::size_t found, bool smooth, float* fraction,
                     std::int32_t* steps, float* slopes) {
  const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Float4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  for (std::size_t i = 0; i < found; i += 4) {
    const std::uint16_t* j = changes + i;
    const Float4 before = {w[j[0] - 1], w[j[1] - 1], w[j[2] - 1], w[j[3] - 1]};
    const Float4 after = {w[j[0]], w[j[1]], w[j[2]], w[j[3]]};
    const Float4 linear = before / (before - after);
    // Not reached with finite samples (nor in the unused lanes).
    const Float4 estimate = selectFloat4((linear >= zero) & (linear <= one), linear, half);
    storeFloat4(fraction + i, estimate);
    const Int4 step = __builtin_convertvector(estimate * static_cast<float>(kBasisSteps) + half, Int4);
    std::memcpy(steps + i, &step, sizeof step);
  }
  if (!smooth) return;
  for (std::size_t i = 0; i < found; i += 4) {
    const std::uint16_t* j = changes + i;
    const std::int32_t* step = steps + i;
    Float4 v0, v1, v2, v3, s0, s1, s2, s3;
    polynomialAt(w + j[0], step[0], v0, s0);
    polynomialAt(w + j[1], step[1], v1, s1);
    polynomialAt(w + j[2], step[2], v2, s2);
    polynomialAt(w + j[3], step[3], v3, s3);
    Int4 points;
    std::memcpy(&points, step, sizeof points);
    const Float4 from = __builtin_convertvector(points, Float4) * (1.0f / static_cast<float>(kBasisSteps));
    const Float4 slope = laneSums(s0, s1, s2, s3);
    storeFloat4(slopes + i, slope);
    const Float4 t = from - laneSums(v0, v1, v2, v3) / slope;
    storeFloat4(fraction + i, selectFloat4((t >= zero) & (t <= one), t, loadFloat4(fraction + i)));
  }
}

typedef double Double2 __attribute__((vector_size(16)));
typedef std::int64_t Int64x2 __attribute__((vector_size(16)));

// Two at a time, where x86-64 has no conversion of a pair: adding 2^52
// rounds a shifted time to the nearest integer in the low bits of the sum;
// one less where that rounded up gives the floor. Exact for times below
// 2^52 ticks (a century).
void placeCrossings(const std::uint16_t* changes, const float* fraction, std::size_t n, double base,
                    double ticksPerSample, double delayTicks, std::int64_t* times) {
  constexpr double kInteger = 4503599627370496.0;  // 2^52: ulp 1
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const Double2 change = {static_cast<double>(changes[i]), static_cast<double>(changes[i + 1])};
    const Double2 fractions = {static_cast<double>(fraction[i]), static_cast<double>(fraction[i + 1])};
    const Double2 position = (base + change) + fractions;
    const Double2 shifted = (position * ticksPerSample - delayTicks) + (0.5 + kEarliest);
    const Double2 sum = shifted + kInteger;
    const Double2 nearest = sum - kInteger;
    const Int64x2 rounded = std::bit_cast<Int64x2>(sum) - std::bit_cast<std::int64_t>(kInteger);
    // The comparison is -1 where true.
    const Int64x2 ticks = rounded + (nearest > shifted) - static_cast<std::int64_t>(kEarliest);
    std::memcpy(times + i, &ticks, sizeof ticks);
  }
  if (i < n)
    scalarKernels().placeCrossings(changes + i, fraction + i, n - i, base, ticksPerSample, delayTicks, times + i);
}

template <std::size_t kHalf>
void laneHalfBand(const float* x, const float* taps, std::size_t outputs, float* out) {
  halfBandLanesAll<Float4, kHalf>(x, taps, outputs, out);
}

void laneFir(const float* x, const float* taps, std::size_t tapCount, std::size_t n, float* out) {
  firLanesAll<Float4>(x, taps, tapCount, n, out);
}

// Four frames at a time with the sums in registers.
void laneLevelFours(const float* frames, std::size_t fours, float* peak, float* squares) {
  Float4 peakLow = loadFloat4(peak);
  Float4 peakHigh = loadFloat4(peak + 4);
  Float4 s[8];
#pragma GCC unroll 8
  for (std::size_t j = 0; j < 8; ++j) s[j] = loadFloat4(squares + 4 * j);
  for (std::size_t q = 0; q < fours; ++q) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 4; ++j) {
      const float* frame = frames + (4 * q + j) * kFrame;
      const Float4 low = loadFloat4(frame);
      const Float4 high = loadFloat4(frame + 4);
      const Float4 lowMagnitude = selectFloat4(low < -low, -low, low);
      const Float4 highMagnitude = selectFloat4(high < -high, -high, high);
      peakLow = selectFloat4(lowMagnitude > peakLow, lowMagnitude, peakLow);
      peakHigh = selectFloat4(highMagnitude > peakHigh, highMagnitude, peakHigh);
      s[2 * j] += low * low;
      s[2 * j + 1] += high * high;
    }
  }
#pragma GCC unroll 8
  for (std::size_t j = 0; j < 8; ++j) storeFloat4(squares + 4 * j, s[j]);
  storeFloat4(peak, peakLow);
  storeFloat4(peak + 4, peakHigh);
}

// Four frames of four lanes become four lanes of four samples.
void transposeLanes(const float* frames, std::size_t n, std::size_t lanes, float* const* out, bool addZero) {
  const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::size_t t = 0; t < n; t += 4) {
    const float* at = frames + t * kFrame;
    for (std::size_t o = 0; o < lanes; o += 4) {
      const Float4 r0 = loadFloat4(at + o);
      const Float4 r1 = loadFloat4(at + kFrame + o);
      const Float4 r2 = loadFloat4(at + 2 * kFrame + o);
      const Float4 r3 = loadFloat4(at + 3 * kFrame + o);
      const Float4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
      const Float4 t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
      const Float4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
      const Float4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
      const Float4 c[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                           __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
      const std::size_t here = lanes - o < 4 ? lanes - o : 4;
      for (std::size_t i = 0; i < here; ++i) storeFloat4(out[o + i] + t, addZero ? c[i] + zero : c[i]);
    }
  }
}

// The bytes are the machine's own int16: fixed-length steps through a small
// copy (the bytes need not be aligned), which vectorise, then the rest one
// by one.
void pcm16ToFloat(const std::uint8_t* bytes, std::size_t n, float* out) {
  constexpr std::size_t kStep = 64;
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + kStep <= n; at += kStep) {
      std::int16_t in[kStep];
      std::memcpy(in, bytes + 2 * at, sizeof in);
      for (std::size_t i = 0; i < kStep; ++i) out[at + i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
    }
  }
  scalarKernels().pcm16ToFloat(bytes + 2 * at, n - at, out + at);
}

#if defined(__SSE2__)
// The tone offset's counts eight intervals at a time in 16-bit lanes (each
// lane's counts at most n / 8: whole groups of at most 8 * 32767), signed
// compares (every bound and interval is below 32768); the rest one by one.
std::uint32_t laneSum(__m128i v) {
  v = _mm_madd_epi16(v, _mm_set1_epi16(1));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

ToneOffsetCounts toneOffsetCounts(const ToneOffsetWindows& w, const std::uint16_t* intervals, std::size_t n) {
  constexpr std::size_t kMostAtOnce = std::size_t{8} * 32767;
  const __m128i lowFirst = _mm_set1_epi16(static_cast<short>(w.lowFirst));
  const __m128i lowLast = _mm_set1_epi16(static_cast<short>(w.lowLast));
  const __m128i lowMedian = _mm_set1_epi16(static_cast<short>(w.lowMedian));
  const __m128i highFirst = _mm_set1_epi16(static_cast<short>(w.highFirst));
  const __m128i highLast = _mm_set1_epi16(static_cast<short>(w.highLast));
  const __m128i highMedian = _mm_set1_epi16(static_cast<short>(w.highMedian));
  const __m128i all = _mm_set1_epi16(-1);
  __m128i low = _mm_setzero_si128(), lowAbove = _mm_setzero_si128(), lowBelow = _mm_setzero_si128();
  __m128i high = _mm_setzero_si128(), highAbove = _mm_setzero_si128(), highBelow = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 8 <= n && i < kMostAtOnce; i += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(intervals + i));
    const __m128i inLow =
        _mm_andnot_si128(_mm_or_si128(_mm_cmplt_epi16(d, lowFirst), _mm_cmpgt_epi16(d, lowLast)), all);
    const __m128i inHigh =
        _mm_andnot_si128(_mm_or_si128(_mm_cmplt_epi16(d, highFirst), _mm_cmpgt_epi16(d, highLast)), all);
    low = _mm_sub_epi16(low, inLow);
    lowAbove = _mm_sub_epi16(lowAbove, _mm_and_si128(inLow, _mm_cmpgt_epi16(d, lowMedian)));
    lowBelow = _mm_sub_epi16(lowBelow, _mm_and_si128(inLow, _mm_cmplt_epi16(d, lowMedian)));
    high = _mm_sub_epi16(high, inHigh);
    highAbove = _mm_sub_epi16(highAbove, _mm_and_si128(inHigh, _mm_cmpgt_epi16(d, highMedian)));
    highBelow = _mm_sub_epi16(highBelow, _mm_and_si128(inHigh, _mm_cmplt_epi16(d, highMedian)));
  }
  ToneOffsetCounts c;
  c.low = laneSum(low);
  c.lowAbove = laneSum(lowAbove);
  c.lowBelow = laneSum(lowBelow);
  c.high = laneSum(high);
  c.highAbove = laneSum(highAbove);
  c.highBelow = laneSum(highBelow);
  addToneOffsetCounts(w, intervals + i, n - i, c);
  return c;
}
#endif

}  // namespace

const Kernels& sseKernels() {
  static const Kernels kTable = [] {
    Kernels k = scalarKernels();
    k.level = KernelLevel::sse;
    k.halfBandLast = halfBand<13>;
    k.halfBandEarlySplit = halfBandEarlySplit;
    k.splitFloats = splitFloats;
    k.splitPcm16 = splitPcm16;
    k.symmetricFir = symmetricFir;
    k.mixTilt = mixTilt;
    k.signWords = signWords;
    k.locateCrossings = locateCrossings;
    k.placeCrossings = placeCrossings;
    k.laneHalfBandEarly = laneHalfBand<7>;
    k.laneHalfBandLast = laneHalfBand<13>;
    k.laneFir = laneFir;
    k.laneLevelFours = laneLevelFours;
    k.transposeLanes = transposeLanes;
    k.pcm16ToFloat = pcm16ToFloat;
#if defined(__SSE2__)
    k.toneOffsetCounts = toneOffsetCounts;
#endif
    return k;
  }();
  return kTable;
}

}  // namespace quorvel::kernel_levels
