// The eight-wide kernels, this file alone compiled for AVX2 (-mavx2, without
// FMA, so each lane rounds as the scalar kernels do). Run only once the
// processor is known to have AVX2 (kernels.cc). Everything here has
// internal linkage and includes nothing of the project with code in it, so
// no function compiled for AVX2 can stand in for a shared one.

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/kernel_levels.h"
#include "dsp/lane_kernels.h"

namespace quorvel::kernel_levels {

namespace {

typedef float Float8 __attribute__((vector_size(32)));
typedef std::int32_t Int32x8 __attribute__((vector_size(32)));
typedef std::int64_t Int64x4 __attribute__((vector_size(32)));
typedef std::uint64_t Uint64x4 __attribute__((vector_size(32)));
typedef double Double4 __attribute__((vector_size(32)));

constexpr std::size_t kGroup = 16;  // the single-channel filters' group of outputs
constexpr std::size_t kFrame = 8;

inline Float8 loadFloat8(const float* p) {
  Float8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeFloat8(float* p, Float8 v) { std::memcpy(p, &v, sizeof v); }

// A vector's bits as another type of the same size.
template <typename To, typename From>
inline To bits(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &v, sizeof to);
  return to;
}

// a where mask is set, b elsewhere.
inline Float8 select(Int32x8 mask, Float8 a, Float8 b) {
  return bits<Float8>((bits<Int32x8>(a) & mask) | (bits<Int32x8>(b) & ~mask));
}

// 8 * kVectors outputs of a half-band filter, the same sums in the same
// order per output; four vectors keep enough sums going at once that the
// additions' latency is hidden. kSplit: the outputs go to the next stage as
// its own input split, the first of each two to first[], the second to
// second[] (out unused).
template <std::size_t kHalf, std::size_t kVectors, bool kSplit = false>
void halfBandVectors(const float* even, const float* odd, const float* taps, float* out, float* first = nullptr,
                     float* second = nullptr) {
  const float* centre = odd + (kHalf - 1) / 2;
  Float8 a[kVectors];
#pragma GCC unroll 4
  for (std::size_t v = 0; v < kVectors; ++v) a[v] = taps[kHalf] * loadFloat8(centre + 8 * v);
    // Unrolled whole (7 pairs at most): no index arithmetic per tap.
#pragma GCC unroll 8
  for (std::size_t k = 1; k <= kHalf; k += 2) {
    const float* early = even + (kHalf - k) / 2;
    const float* late = even + (kHalf + k) / 2;
    const float h = taps[kHalf + k];
#pragma GCC unroll 4
    for (std::size_t v = 0; v < kVectors; ++v) a[v] += h * (loadFloat8(early + 8 * v) + loadFloat8(late + 8 * v));
  }
  if constexpr (kSplit) {
#pragma GCC unroll 2
    for (std::size_t v = 0; v < kVectors; v += 2) {
      // Two instructions a vector: the pairs picked within each 128-bit
      // half, then the halves' 64-bit quarters put in order.
      const __m256 firsts = _mm256_shuffle_ps(a[v], a[v + 1], _MM_SHUFFLE(2, 0, 2, 0));
      const __m256 seconds = _mm256_shuffle_ps(a[v], a[v + 1], _MM_SHUFFLE(3, 1, 3, 1));
      _mm256_storeu_ps(first + 4 * v,
                       _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(firsts), _MM_SHUFFLE(3, 1, 2, 0))));
      _mm256_storeu_ps(second + 4 * v,
                       _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(seconds), _MM_SHUFFLE(3, 1, 2, 0))));
    }
  } else {
#pragma GCC unroll 4
    for (std::size_t v = 0; v < kVectors; ++v) storeFloat8(out + 8 * v, a[v]);
  }
}

// Whole groups of 16 outputs: two groups at a time while two are due, then
// one.
template <std::size_t kHalf>
void halfBand(const float* even, const float* odd, const float* taps, std::size_t outputs, float* out) {
  std::size_t m = 0;
  for (; m + 2 * kGroup <= outputs; m += 2 * kGroup) halfBandVectors<kHalf, 4>(even + m, odd + m, taps, out + m);
  for (; m < outputs; m += kGroup) halfBandVectors<kHalf, 2>(even + m, odd + m, taps, out + m);
}

void halfBandEarlySplit(const float* even, const float* odd, const float* taps, std::size_t outputs, float* first,
                        float* second) {
  std::size_t m = 0;
  for (; m + 2 * kGroup <= outputs; m += 2 * kGroup) {
    halfBandVectors<7, 4, true>(even + m, odd + m, taps, nullptr, first + m / 2, second + m / 2);
  }
  for (; m < outputs; m += kGroup) {
    halfBandVectors<7, 2, true>(even + m, odd + m, taps, nullptr, first + m / 2, second + m / 2);
  }
}

void splitFloats(const float* in, std::size_t pairs, float* even, float* odd) {
  std::size_t p = 0;
  for (; p + 8 <= pairs; p += 8) {
    const Float8 first = loadFloat8(in + 2 * p);
    const Float8 second = loadFloat8(in + 2 * p + 8);
    storeFloat8(even + p, __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14));
    storeFloat8(odd + p, __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15));
  }
  for (; p < pairs; ++p) {
    even[p] = in[2 * p];
    odd[p] = in[2 * p + 1];
  }
}

// kScaled: times scale, else the integers themselves (a scale of 1, the
// multiply left out).
template <bool kScaled>
void splitPcm16Pairs(const std::int16_t* in, std::size_t pairs, float* even, float* odd, float scale) {
  std::size_t p = 0;
#pragma GCC unroll 2
  for (; p + 8 <= pairs; p += 8) {
    Int32x8 both;
    std::memcpy(&both, in + 2 * p, sizeof both);
    // Each low half times 1 plus its high half times 0: the low half
    // sign-extended, in one instruction instead of two shifts.
    const Int32x8 low = bits<Int32x8>(_mm256_madd_epi16(bits<__m256i>(both), _mm256_set1_epi32(1)));
    Float8 first = __builtin_convertvector(low, Float8);
    Float8 second = __builtin_convertvector(both >> 16, Float8);
    if constexpr (kScaled) {
      first *= scale;
      second *= scale;
    }
    storeFloat8(even + p, first);
    storeFloat8(odd + p, second);
  }
  for (; p < pairs; ++p) {
    even[p] = static_cast<float>(in[2 * p]) * scale;
    odd[p] = static_cast<float>(in[2 * p + 1]) * scale;
  }
}

void splitPcm16(const std::int16_t* in, std::size_t pairs, float* even, float* odd, float scale) {
  if (scale == 1.0f) {
    splitPcm16Pairs<false>(in, pairs, even, odd, scale);
  } else {
    splitPcm16Pairs<true>(in, pairs, even, odd, scale);
  }
}

// 8 * kVectors outputs of a symmetric FIR, the same sums in the same order
// per output. kHalf: the pairs of taps when known at compile time, so that
// the loop over them, ten pairs a turn, has a fixed count; 0 where not. Ten
// a turn halves the loop's own instructions against four (41 taps in two
// turns); unrolled whole it would not fit the registers.
template <bool kBoth, std::size_t kVectors, std::size_t kHalf>
void symmetricFirVectors(const float* x, const float* taps, const float* second, std::size_t tapCount, float* out,
                         float* secondOut) {
  const std::size_t half = kHalf != 0 ? kHalf : tapCount / 2;
  if constexpr (kHalf != 0) tapCount = 2 * kHalf + 1;
  const float* m = x + half;
  Float8 a[kVectors];
  Float8 b[kVectors];
#pragma GCC unroll 4
  for (std::size_t v = 0; v < kVectors; ++v) {
    a[v] = taps[half] * loadFloat8(m + 8 * v);
    b[v] = kBoth ? second[half] * loadFloat8(m + 8 * v) : Float8{};
  }
#pragma GCC unroll 10
  for (std::size_t k = 0; k < half; ++k) {
    const float* early = x + k;
    const float* late = x + (tapCount - 1 - k);
    const float h = taps[k];
    const float q = kBoth ? second[k] : 0.0f;
#pragma GCC unroll 4
    for (std::size_t v = 0; v < kVectors; ++v) {
      const Float8 p = loadFloat8(early + 8 * v) + loadFloat8(late + 8 * v);
      a[v] += h * p;
      if constexpr (kBoth) b[v] += q * p;
    }
  }
#pragma GCC unroll 4
  for (std::size_t v = 0; v < kVectors; ++v) {
    storeFloat8(out + 8 * v, a[v]);
    if constexpr (kBoth) storeFloat8(secondOut + 8 * v, b[v]);
  }
}

// All n outputs: two groups at a time, then one, then a short last one
// through a scratch copy (out has room for n outputs only).
template <bool kBoth, std::size_t kHalf>
void symmetricFirAll(const float* x, const float* taps, const float* second, std::size_t tapCount, std::size_t n,
                     float* out, float* secondOut) {
  std::size_t start = 0;
  for (; start + 2 * kGroup <= n; start += 2 * kGroup) {
    symmetricFirVectors<kBoth, 4, kHalf>(x + start, taps, second, tapCount, out + start,
                                         kBoth ? secondOut + start : nullptr);
  }
  for (; start + kGroup <= n; start += kGroup) {
    symmetricFirVectors<kBoth, 2, kHalf>(x + start, taps, second, tapCount, out + start,
                                         kBoth ? secondOut + start : nullptr);
  }
  if (start < n) {
    float last[kGroup];
    float secondLast[kGroup];
    symmetricFirVectors<kBoth, 2, kHalf>(x + start, taps, second, tapCount, last, secondLast);
    std::memcpy(out + start, last, (n - start) * sizeof(float));
    if constexpr (kBoth) std::memcpy(secondOut + start, secondLast, (n - start) * sizeof(float));
  }
}

// The pairs of taps fixed for the lengths the front end designs for mode 3
// (about four bits at 8000, 11025 and 12000 Hz: 27, 37 and 41 taps); any
// other length runs the counted loop. The sums are the same either way.
template <bool kBoth>
void symmetricFirAny(const float* x, const float* taps, const float* second, std::size_t tapCount, std::size_t n,
                     float* out, float* secondOut) {
  switch (tapCount / 2) {
    case 13:
      symmetricFirAll<kBoth, 13>(x, taps, second, tapCount, n, out, secondOut);
      break;
    case 18:
      symmetricFirAll<kBoth, 18>(x, taps, second, tapCount, n, out, secondOut);
      break;
    case 20:
      symmetricFirAll<kBoth, 20>(x, taps, second, tapCount, n, out, secondOut);
      break;
    default:
      symmetricFirAll<kBoth, 0>(x, taps, second, tapCount, n, out, secondOut);
      break;
  }
}

void symmetricFir(const float* x, const float* taps, const float* second, std::size_t tapCount, std::size_t n,
                  float* out, float* secondOut) {
  if (secondOut != nullptr) {
    symmetricFirAny<true>(x, taps, second, tapCount, n, out, secondOut);
  } else {
    symmetricFirAny<false>(x, taps, nullptr, tapCount, n, out, nullptr);
  }
}

void mixTilt(float* out, const float* flat, const float* slope, float w, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) storeFloat8(out + i, loadFloat8(flat + i) + w * loadFloat8(slope + i));
  for (; i < n; ++i) out[i] = flat[i] + w * slope[i];
}

// Eight floats per comparison, the same bits.
void signWords(const float* window, std::size_t words, std::uint64_t* positive) {
  const __m256 zero = _mm256_setzero_ps();
  for (std::size_t w = 0; w < words; ++w) {
    const float* p = window + 64 * w;
    std::uint64_t word = 0;
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) {
      const __m256 above = _mm256_cmp_ps(_mm256_loadu_ps(p + 8 * k), zero, _CMP_GT_OQ);
      word |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_ps(above))) << (8 * k);
    }
    positive[w] = word;
  }
}

// The first step of laneSums: the products of changes k and k + 4 (each
// change's eight products), their pairs summed: change k's four partial
// sums in the low half, change k + 4's in the high.
inline Float8 halfSums(Float8 a, Float8 b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
         __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}

// The rest: the four partial sums of each change added as ((s[0] + s[2]) +
// (s[1] + s[3])), changes 0 .. 7 into the lanes of one vector.
inline Float8 laneSums(Float8 q0, Float8 q1, Float8 q2, Float8 q3) {
  const Float8 s01 = __builtin_shufflevector(q0, q1, 0, 8, 1, 9, 4, 12, 5, 13) +
                     __builtin_shufflevector(q0, q1, 2, 10, 3, 11, 6, 14, 7, 15);
  const Float8 s23 = __builtin_shufflevector(q2, q3, 0, 8, 1, 9, 4, 12, 5, 13) +
                     __builtin_shufflevector(q2, q3, 2, 10, 3, 11, 6, 14, 7, 15);
  return __builtin_shufflevector(s01, s23, 0, 1, 8, 9, 4, 5, 12, 13) +
         __builtin_shufflevector(s01, s23, 2, 3, 10, 11, 6, 7, 14, 15);
}

// Eight changes at a time, in the two passes of the scalar kernel.
void locateCrossings(const float* w, const std::uint16_t* changes, std::size_t found, bool smooth, float* fraction,
                     std::int32_t* steps, float* slopes) {
  const Float8 half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  const Float8 zero = {};
  const Float8 one = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  for (std::size_t i = 0; i < found; i += 8) {
    const std::uint16_t* j = changes + i;
    // Each change's pair of samples as one load.
    auto pair = [&](int k) {
      double both;
      std::memcpy(&both, w + j[k] - 1, sizeof both);
      return both;
    };
    const Double4 low = {pair(0), pair(1), pair(4), pair(5)};
    const Double4 high = {pair(2), pair(3), pair(6), pair(7)};
    const Float8 l = bits<Float8>(low);
    const Float8 h = bits<Float8>(high);
    const Float8 before = __builtin_shufflevector(l, h, 0, 2, 8, 10, 4, 6, 12, 14);
    const Float8 after = __builtin_shufflevector(l, h, 1, 3, 9, 11, 5, 7, 13, 15);
    const Float8 linear = before / (before - after);
    const Float8 estimate = select((linear >= zero) & (linear <= one), linear, half);
    storeFloat8(fraction + i, estimate);
    const Int32x8 step = __builtin_convertvector(estimate * static_cast<float>(kBasisSteps) + half, Int32x8);
    std::memcpy(steps + i, &step, sizeof step);
  }
  if (!smooth) return;
  for (std::size_t i = 0; i < found; i += 8) {
    const std::uint16_t* j = changes + i;
    const std::int32_t* step = steps + i;
    // Changes k and k + 4 together, so that only their half sums stay in
    // registers.
    Float8 value[4];
    Float8 slope[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const Basis& b0 = kBasis.entry[step[k]];
      const Basis& b1 = kBasis.entry[step[k + 4]];
      const Float8 around0 = loadFloat8(w + j[k] - 4);
      const Float8 around1 = loadFloat8(w + j[k + 4] - 4);
      value[k] = halfSums(loadFloat8(b0.value) * around0, loadFloat8(b1.value) * around1);
      slope[k] = halfSums(loadFloat8(b0.slope) * around0, loadFloat8(b1.slope) * around1);
    }
    Int32x8 points;
    std::memcpy(&points, step, sizeof points);
    const Float8 from = __builtin_convertvector(points, Float8) * (1.0f / static_cast<float>(kBasisSteps));
    const Float8 s = laneSums(slope[0], slope[1], slope[2], slope[3]);
    storeFloat8(slopes + i, s);
    const Float8 t = from - laneSums(value[0], value[1], value[2], value[3]) / s;
    storeFloat8(fraction + i, select((t >= zero) & (t <= one), t, loadFloat8(fraction + i)));
  }
}

// Four at a time: the same operations in double on each as the scalar
// kernel, the floor by the 2^52 trick of the four-wide level.
void placeCrossings(const std::uint16_t* changes, const float* fraction, std::size_t n, double base,
                    double ticksPerSample, double delayTicks, std::int64_t* times) {
  constexpr double kInteger = 4503599627370496.0;  // 2^52: ulp 1
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Each conversion one instruction from memory (the generic vectors'
    // take a detour through the halves).
    const __m128i places = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(changes + i)));
    const Double4 change = bits<Double4>(_mm256_cvtepi32_pd(places));
    const Double4 fractions = bits<Double4>(_mm256_cvtps_pd(_mm_loadu_ps(fraction + i)));
    const Double4 position = (base + change) + fractions;
    const Double4 shifted = (position * ticksPerSample - delayTicks) + (0.5 + kEarliest);
    const Double4 sum = shifted + kInteger;
    const Double4 nearest = sum - kInteger;
    const Int64x4 rounded = bits<Int64x4>(sum) - bits<std::int64_t>(kInteger);
    const Int64x4 ticks = rounded + (nearest > shifted) - static_cast<std::int64_t>(kEarliest);
    std::memcpy(times + i, &ticks, sizeof ticks);
  }
  // The last few as the scalar kernel places them.
  for (; i < n; ++i) {
    const double position = (base + static_cast<double>(changes[i])) + static_cast<double>(fraction[i]);
    const double shifted = (position * ticksPerSample - delayTicks) + (0.5 + kEarliest);
    times[i] = static_cast<std::int64_t>(shifted) - static_cast<std::int64_t>(kEarliest);
  }
}

// Eight at a time: each difference saturated, then its low 16 bits.
void turnIntervals(const std::int64_t* times, std::size_t n, std::int64_t last, std::uint16_t* intervals) {
  typedef std::uint16_t Tick8 __attribute__((vector_size(16)));
  const Int64x4 most = {32767, 32767, 32767, 32767};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Int64x4 t0, t1, p0, p1;
    std::memcpy(&t0, times + i, sizeof t0);
    std::memcpy(&t1, times + i + 4, sizeof t1);
    if (i == 0) {
      p0 = Int64x4{last, times[0], times[1], times[2]};
    } else {
      std::memcpy(&p0, times + i - 1, sizeof p0);
    }
    std::memcpy(&p1, times + i + 3, sizeof p1);
    Int64x4 d0 = t0 - p0;
    Int64x4 d1 = t1 - p1;
    d0 = d0 > most ? most : d0;
    d1 = d1 > most ? most : d1;
    const Int32x8 both = __builtin_shufflevector(bits<Int32x8>(d0), bits<Int32x8>(d1), 0, 2, 4, 6, 8, 10, 12, 14);
    const Tick8 ticks = __builtin_convertvector(both, Tick8);
    std::memcpy(intervals + i, &ticks, sizeof ticks);
  }
  for (; i < n; ++i) {
    const std::int64_t since = times[i] - (i > 0 ? times[i - 1] : last);
    intervals[i] = static_cast<std::uint16_t>(since < 32767 ? since : 32767);
  }
}

// One step of the tone measure: each tone's counted amplitudes, in order,
// written a chunk at a time (room for eight past the count), from the
// crossings' tests eight at a time.
struct ToneChunk {
  static constexpr std::size_t kLength = 256;
  alignas(32) float lows[kLength + 8];
  alignas(32) float highs[kLength + 8];
  std::size_t lowCount = 0;
  std::size_t highCount = 0;
};

// The crossings [i, end) tested, their amplitudes gathered into chunk by
// tone, eight at a time, the rest one by one; spread collects each time
// difference + 2^31 (below 2^32 while the differences fit 32 bits, where
// they convert to the same float as in 64).
void gatherToneChunk(const ToneMeasureState& m, const std::int64_t* ticks, const float* slopes, std::size_t i,
                     std::size_t end, ToneChunk& chunk, Uint64x4& spread) {
  using M = ToneMeasureState;
  const float lowTolerance = M::kPeriodTolerance * m.halfLow;
  const float highTolerance = M::kPeriodTolerance * m.halfHigh;
  const Int32x8 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                             0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  constexpr std::int64_t kHalfRange = std::int64_t{1} << 31;
  for (; i + 8 <= end; i += 8) {
    Int64x4 t0, t1, p0, p1;
    std::memcpy(&t0, ticks + i, sizeof t0);
    std::memcpy(&t1, ticks + i + 4, sizeof t1);
    std::memcpy(&p0, ticks + i - 1, sizeof p0);
    std::memcpy(&p1, ticks + i + 3, sizeof p1);
    const Int64x4 d0 = t0 - p0;
    const Int64x4 d1 = t1 - p1;
    spread |= bits<Uint64x4>(d0 + kHalfRange) | bits<Uint64x4>(d1 + kHalfRange);
    // The low halves: the differences themselves while in range.
    const Int32x8 since32 = __builtin_shufflevector(bits<Int32x8>(d0), bits<Int32x8>(d1), 0, 2, 4, 6, 8, 10, 12, 14);
    const Float8 since = __builtin_convertvector(since32, Float8);
    const Float8 slope = bits<Float8>(bits<Int32x8>(loadFloat8(slopes + i)) & magnitude);
    const Float8 amplitude = slope * since;
    const Float8 lowOff = bits<Float8>(bits<Int32x8>(since - m.halfLow) & magnitude);
    const Float8 highOff = bits<Float8>(bits<Int32x8>(since - m.halfHigh) & magnitude);
    const int lowMask = _mm256_movemask_ps(bits<__m256>(lowOff < lowTolerance));
    const int highMask = _mm256_movemask_ps(bits<__m256>(highOff < highTolerance));
    const SetLanes& lowLanes = kSetLanes.mask[lowMask];
    const SetLanes& highLanes = kSetLanes.mask[highMask];
    _mm256_storeu_ps(chunk.lows + chunk.lowCount,
                     _mm256_permutevar8x32_ps(bits<__m256>(amplitude),
                                              _mm256_load_si256(reinterpret_cast<const __m256i*>(lowLanes.place))));
    _mm256_storeu_ps(chunk.highs + chunk.highCount,
                     _mm256_permutevar8x32_ps(bits<__m256>(amplitude),
                                              _mm256_load_si256(reinterpret_cast<const __m256i*>(highLanes.place))));
    chunk.lowCount += lowLanes.count;
    chunk.highCount += highLanes.count;
  }
  for (; i < end; ++i) {
    // As the scalar kernel does it.
    const auto since = static_cast<float>(ticks[i] - ticks[i - 1]);
    const float amplitude = __builtin_fabsf(slopes[i]) * since;
    chunk.lows[chunk.lowCount] = amplitude;
    chunk.highs[chunk.highCount] = amplitude;
    chunk.lowCount += __builtin_fabsf(since - m.halfLow) < lowTolerance ? 1 : 0;
    chunk.highCount += __builtin_fabsf(since - m.halfHigh) < highTolerance ? 1 : 0;
  }
}

// The recurrences over the counted crossings alone: a step of 0 would add
// +0 or -0 to an amplitude that is neither -0 nor NaN.
void applyToneChunk(const ToneChunk& chunk, ToneMeasureState& m) {
  using M = ToneMeasureState;
  float low = m.low;
  float high = m.high;
#pragma GCC unroll 4
  for (std::size_t k = 0; k < chunk.lowCount; ++k) low += M::kAmplitudeStep * (chunk.lows[k] - low);
#pragma GCC unroll 4
  for (std::size_t k = 0; k < chunk.highCount; ++k) high += M::kAmplitudeStep * (chunk.highs[k] - high);
  m.low = low;
  m.high = high;
}

// The crossings' tests eight at a time, only the counted ones through the
// amplitudes' recurrences. The first crossing counts from the last one
// before the stretch, which may lie any time before it; the others from a
// crossing of the stretch. False, the measure partly moved, where two of
// them lie 2^31 ticks or more apart.
bool toneMeasureWide(ToneMeasureState& m, const std::int64_t* ticks, const float* slopes, std::size_t n) {
  toneMeasureScalar(m, ticks, slopes, 1);
  Uint64x4 spread = {0, 0, 0, 0};
  ToneChunk chunk;
  for (std::size_t i = 1; i < n; i += ToneChunk::kLength) {
    const std::size_t end = n - i < ToneChunk::kLength ? n : i + ToneChunk::kLength;
    chunk.lowCount = 0;
    chunk.highCount = 0;
    gatherToneChunk(m, ticks, slopes, i, end, chunk, spread);
    applyToneChunk(chunk, m);
  }
  m.last = ticks[n - 1];
  for (int lane = 0; lane < 4; ++lane) {
    if ((spread[lane] >> 32) != 0) return false;
  }
  return true;
}

void toneMeasure(ToneMeasureState& m, const std::int64_t* ticks, const float* slopes, std::size_t n) {
  if (n > 8) {
    ToneMeasureState wide = m;
    if (toneMeasureWide(wide, ticks, slopes, n)) {
      m = wide;
      return;
    }
  }
  toneMeasureScalar(m, ticks, slopes, n);
}

template <std::size_t kHalf>
void laneHalfBand(const float* x, const float* taps, std::size_t outputs, float* out) {
  halfBandLanesAll<Float8, kHalf>(x, taps, outputs, out);
}

// The pairs of taps fixed for the lengths the band-pass design gives at the
// usual rates (as symmetricFir has them), any length otherwise.
void laneFir(const float* x, const float* taps, std::size_t tapCount, std::size_t n, float* out) {
  switch (tapCount / 2) {
    case 13:
      firLanesAll<Float8, 13>(x, taps, tapCount, n, out);
      break;
    case 18:
      firLanesAll<Float8, 18>(x, taps, tapCount, n, out);
      break;
    case 20:
      firLanesAll<Float8, 20>(x, taps, tapCount, n, out);
      break;
    default:
      firLanesAll<Float8>(x, taps, tapCount, n, out);
      break;
  }
}

void laneLevelFours(const float* frames, std::size_t fours, float* peak, float* squares) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 top = _mm256_loadu_ps(peak);
  __m256 s0 = _mm256_loadu_ps(squares);
  __m256 s1 = _mm256_loadu_ps(squares + kFrame);
  __m256 s2 = _mm256_loadu_ps(squares + 2 * kFrame);
  __m256 s3 = _mm256_loadu_ps(squares + 3 * kFrame);
  for (std::size_t q = 0; q < fours; ++q) {
    const float* f = frames + 4 * q * kFrame;
    const __m256 v0 = _mm256_loadu_ps(f);
    const __m256 v1 = _mm256_loadu_ps(f + kFrame);
    const __m256 v2 = _mm256_loadu_ps(f + 2 * kFrame);
    const __m256 v3 = _mm256_loadu_ps(f + 3 * kFrame);
    // max(a, b) is a > b ? a : b, lane by lane.
    top = _mm256_max_ps(_mm256_and_ps(v0, magnitude), top);
    top = _mm256_max_ps(_mm256_and_ps(v1, magnitude), top);
    top = _mm256_max_ps(_mm256_and_ps(v2, magnitude), top);
    top = _mm256_max_ps(_mm256_and_ps(v3, magnitude), top);
    s0 = _mm256_add_ps(s0, _mm256_mul_ps(v0, v0));
    s1 = _mm256_add_ps(s1, _mm256_mul_ps(v1, v1));
    s2 = _mm256_add_ps(s2, _mm256_mul_ps(v2, v2));
    s3 = _mm256_add_ps(s3, _mm256_mul_ps(v3, v3));
  }
  _mm256_storeu_ps(peak, top);
  _mm256_storeu_ps(squares, s0);
  _mm256_storeu_ps(squares + kFrame, s1);
  _mm256_storeu_ps(squares + 2 * kFrame, s2);
  _mm256_storeu_ps(squares + 3 * kFrame, s3);
}

// Eight frames of eight lanes become eight lanes of eight samples.
void transposeLanes(const float* frames, std::size_t n, std::size_t lanes, float* const* out, bool addZero) {
  const __m256 zero = _mm256_setzero_ps();
  for (std::size_t t = 0; t < n; t += 8) {
    const float* at = frames + t * kFrame;
    __m256 r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(at + j * kFrame);
    const __m256 a0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 a1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 a2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 a3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 a4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 a5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 a6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 a7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44);
    const __m256 b1 = _mm256_shuffle_ps(a0, a2, 0xee);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44);
    const __m256 b3 = _mm256_shuffle_ps(a1, a3, 0xee);
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44);
    const __m256 b5 = _mm256_shuffle_ps(a4, a6, 0xee);
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44);
    const __m256 b7 = _mm256_shuffle_ps(a5, a7, 0xee);
    const __m256 c[8] = {_mm256_permute2f128_ps(b0, b4, 0x20), _mm256_permute2f128_ps(b1, b5, 0x20),
                         _mm256_permute2f128_ps(b2, b6, 0x20), _mm256_permute2f128_ps(b3, b7, 0x20),
                         _mm256_permute2f128_ps(b0, b4, 0x31), _mm256_permute2f128_ps(b1, b5, 0x31),
                         _mm256_permute2f128_ps(b2, b6, 0x31), _mm256_permute2f128_ps(b3, b7, 0x31)};
    for (std::size_t l = 0; l < lanes; ++l) _mm256_storeu_ps(out[l] + t, addZero ? _mm256_add_ps(c[l], zero) : c[l]);
  }
}

void gatherLanes(const float* frames, std::size_t n, std::size_t stride, float* const* out, const std::size_t* columns,
                 std::size_t groups) {
  for (std::size_t i = 0; i < n; ++i) {
    const float* frame = frames + i * stride;
    for (std::size_t g = 0; g < groups; ++g) _mm256_storeu_ps(out[g] + i * kFrame, _mm256_loadu_ps(frame + columns[g]));
  }
}

void gatherLanesPcm16(const std::int16_t* frames, std::size_t n, std::size_t stride, float* const* out,
                      const std::size_t* columns, std::size_t groups) {
  const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int16_t* frame = frames + i * stride;
    for (std::size_t g = 0; g < groups; ++g) {
      const __m128i pcm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + columns[g]));
      _mm256_storeu_ps(out[g] + i * kFrame, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(pcm)), scale));
    }
  }
}

// Eight at a time, then one by one.
void pcm16ToFloat(const std::uint8_t* bytes, std::size_t n, float* out) {
  const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(in)), scale));
  }
  for (; i < n; ++i) {
    std::int16_t value;
    std::memcpy(&value, bytes + 2 * i, sizeof value);
    out[i] = static_cast<float>(value) * (1.0f / 32768.0f);
  }
}

}  // namespace

const Kernels& avx2Kernels() {
  static const Kernels kTable = [] {
    Kernels k = sseKernels();
    k.level = KernelLevel::avx2;
    k.halfBandLast = halfBand<13>;
    k.halfBandEarlySplit = halfBandEarlySplit;
    k.splitFloats = splitFloats;
    k.splitPcm16 = splitPcm16;
    k.symmetricFir = symmetricFir;
    k.mixTilt = mixTilt;
    k.signWords = signWords;
    k.locateCrossings = locateCrossings;
    k.placeCrossings = placeCrossings;
    k.turnIntervals = turnIntervals;
    k.toneMeasure = toneMeasure;
    k.laneHalfBandEarly = laneHalfBand<7>;
    k.laneHalfBandLast = laneHalfBand<13>;
    k.laneFir = laneFir;
    k.laneLevelFours = laneLevelFours;
    k.transposeLanes = transposeLanes;
    k.gatherLanes = gatherLanes;
    k.gatherLanesPcm16 = gatherLanesPcm16;
    k.pcm16ToFloat = pcm16ToFloat;
    return k;
  }();
  return kTable;
}

}  // namespace quorvel::kernel_levels

#endif  // __x86_64__
