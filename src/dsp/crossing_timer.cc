#include "dsp/crossing_timer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "dsp/set_bits.h"
#include "dsp/simd_float.h"
#include "core/tick.h"

namespace quorvel {

namespace {

// The eight Lagrange basis polynomials on the nodes -3 .. 4 and their
// derivatives, at kSteps + 1 points u = i / kSteps of the interval between
// the two samples of a change: a polynomial's value and slope there are then
// two dot products with the samples.
constexpr int kSteps = 128;
struct alignas(32) Basis {
  std::array<float, 8> value;
  std::array<float, 8> slope;
};

constexpr std::array<Basis, kSteps + 1> makeBasisTable() {
  std::array<Basis, kSteps + 1> table{};
  for (int i = 0; i <= kSteps; ++i) {
    const double u = static_cast<double>(i) / kSteps;
    for (int k = 0; k < 8; ++k) {
      const double xk = k - 3;
      double value = 1.0;
      double slope = 0.0;  // product rule over the factors
      for (int j = 0; j < 8; ++j) {
        if (j == k) continue;
        const double xj = j - 3;
        const double factor = (u - xj) / (xk - xj);
        slope = slope * factor + value / (xk - xj);
        value *= factor;
      }
      table[static_cast<std::size_t>(i)].value[static_cast<std::size_t>(k)] = static_cast<float>(value);
      table[static_cast<std::size_t>(i)].slope[static_cast<std::size_t>(k)] = static_cast<float>(slope);
    }
  }
  return table;
}

constexpr std::array<Basis, kSteps + 1> kBasis = makeBasisTable();

typedef std::uint16_t Uint16x8 __attribute__((vector_size(16)));

constexpr std::array<SetBits<std::uint16_t>, 256> kBitPlaces = makeSetBits<std::uint16_t>();

// Halves away from zero, as llround, without the library call.
std::int64_t roundTicks(double ticks) {
  return static_cast<std::int64_t>(ticks >= 0.0 ? ticks + 0.5 : ticks - 0.5);
}

// The same for the crossings' times, without a branch: they lie after
// -kEarliest (the filters delay by far less), where shifting by kEarliest
// makes truncation a floor. An exact half rounds up instead of away from 0,
// which differs only before time 0, where no crossing is kept.
constexpr double kEarliest = 1 << 30;
std::int64_t roundCrossingTicks(double ticks) {
  return static_cast<std::int64_t>(ticks + (0.5 + kEarliest)) - static_cast<std::int64_t>(kEarliest);
}

typedef double Double2 __attribute__((vector_size(16)));
typedef std::int64_t Int64x2 __attribute__((vector_size(16)));

// roundCrossingTicks two at a time, where x86-64 has no conversion of a
// pair: adding 2^52 rounds a shifted time to the nearest integer in the low
// bits of the sum; one less where that rounded up gives the truncation.
// Exact for times below 2^52 ticks (a century).
Int64x2 roundCrossingTicks(Double2 ticks) {
  constexpr double kInteger = 4503599627370496.0;  // 2^52: ulp 1
  const Double2 shifted = ticks + (0.5 + kEarliest);
  const Double2 sum = shifted + kInteger;
  const Double2 nearest = sum - kInteger;
  const Int64x2 rounded = std::bit_cast<Int64x2>(sum) - std::bit_cast<std::int64_t>(kInteger);
  // The comparison is -1 where true.
  return rounded + (nearest > shifted) - static_cast<std::int64_t>(kEarliest);
}

#if defined(QUORVEL_WIDE)
typedef double Double4 __attribute__((vector_size(32)));

// The times of the changes i .. n - n % 4, four at a time: the same
// operations in double on each as the pairs below, so the same ticks.
// Returns how many it placed.
QUORVEL_WIDE std::size_t placeFourWide(const std::uint16_t* changes, const float* fraction, std::size_t n,
                                       double base, double ticksPerSample, double delayTicks,
                                       std::int64_t* times) {
  constexpr double kInteger = 4503599627370496.0;  // 2^52: ulp 1
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Each conversion one instruction from memory (the generic vectors'
    // take a detour through the halves).
    const __m128i places = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(changes + i)));
    Double4 change;
    Double4 fractions;
    const __m256d placesWide = _mm256_cvtepi32_pd(places);
    const __m256d fractionsWide = _mm256_cvtps_pd(_mm_loadu_ps(fraction + i));
    std::memcpy(&change, &placesWide, sizeof change);
    std::memcpy(&fractions, &fractionsWide, sizeof fractions);
    const Double4 position = (base + change) + fractions;
    const Double4 shifted = (position * ticksPerSample - delayTicks) + (0.5 + kEarliest);
    const Double4 sum = shifted + kInteger;
    const Double4 nearest = sum - kInteger;
    Int64x4 sumBits;  // not bit_cast: a function outside this target may not return the vector
    std::memcpy(&sumBits, &sum, sizeof sumBits);
    const Int64x4 rounded = sumBits - std::bit_cast<std::int64_t>(kInteger);
    const Int64x4 ticks = rounded + (nearest > shifted) - static_cast<std::int64_t>(kEarliest);
    std::memcpy(times + i, &ticks, sizeof ticks);
  }
  return i;
}
#endif

}  // namespace

void CrossingTimer::init(double sampleRate, double delaySeconds, bool smooth) {
  smooth_ = smooth;
  useWideKernel(true);
  ticksPerSample_ = static_cast<double>(kTickRate) / sampleRate;
  delayTicks_ = delaySeconds * static_cast<double>(kTickRate);
  reset();
}

void CrossingTimer::reset() {
  window_.fill(0.0f);
  // window_[kHistory] is the first sample of the stream.
  baseIndex_ = -static_cast<std::int64_t>(kHistory);
}

namespace {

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
  const Basis& b = kBasis[static_cast<std::size_t>(step)];
  const Float4 early = loadFloat4(at - 4);
  const Float4 late = loadFloat4(at);
  value = loadFloat4(b.value.data()) * early + loadFloat4(b.value.data() + 4) * late;
  slope = loadFloat4(b.slope.data()) * early + loadFloat4(b.slope.data() + 4) * late;
}

#if defined(QUORVEL_WIDE)
// The first step of laneSums8: the products of changes k and k + 4 (the
// polynomialAt products of each in its halves), their pairs summed: change
// k's four sums in the low half, change k + 4's in the high.
QUORVEL_WIDE inline Float8 halfSums(Float8 a, Float8 b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
         __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}

// The rest: the four sums of each change added as laneSums does, ((s[0] +
// s[2]) + (s[1] + s[3])), changes 0 .. 7 into the lanes of one vector.
QUORVEL_WIDE inline Float8 laneSums8(Float8 q0, Float8 q1, Float8 q2, Float8 q3) {
  const Float8 s01 = __builtin_shufflevector(q0, q1, 0, 8, 1, 9, 4, 12, 5, 13) +
                     __builtin_shufflevector(q0, q1, 2, 10, 3, 11, 6, 14, 7, 15);
  const Float8 s23 = __builtin_shufflevector(q2, q3, 0, 8, 1, 9, 4, 12, 5, 13) +
                     __builtin_shufflevector(q2, q3, 2, 10, 3, 11, 6, 14, 7, 15);
  return __builtin_shufflevector(s01, s23, 0, 1, 8, 9, 4, 5, 12, 13) +
         __builtin_shufflevector(s01, s23, 2, 3, 10, 11, 6, 7, 14, 15);
}

// locateAll's two passes eight changes at a time: the same operations on
// each change in the same order, so the same floats. changes, fraction,
// steps and slopes have room for a last group of eight, and the changes'
// unused lanes hold a valid place.
QUORVEL_WIDE void locateAllWide(const float* w, std::uint16_t* changes, std::size_t found, bool smooth,
                                float* fraction, std::int32_t* steps, float* slopes) {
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
    const Float8 l = wideBits<Float8>(low);
    const Float8 h = wideBits<Float8>(high);
    const Float8 before = __builtin_shufflevector(l, h, 0, 2, 8, 10, 4, 6, 12, 14);
    const Float8 after = __builtin_shufflevector(l, h, 1, 3, 9, 11, 5, 7, 13, 15);
    const Float8 linear = before / (before - after);
    const Float8 estimate = selectFloat8((linear >= zero) & (linear <= one), linear, half);
    storeFloat8(fraction + i, estimate);
    const Int32x8 step = __builtin_convertvector(estimate * static_cast<float>(kSteps) + half, Int32x8);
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
      const Basis& b0 = kBasis[static_cast<std::size_t>(step[k])];
      const Basis& b1 = kBasis[static_cast<std::size_t>(step[k + 4])];
      const Float8 around0 = loadFloat8(w + j[k] - 4);
      const Float8 around1 = loadFloat8(w + j[k + 4] - 4);
      value[k] = halfSums(loadFloat8(b0.value.data()) * around0, loadFloat8(b1.value.data()) * around1);
      slope[k] = halfSums(loadFloat8(b0.slope.data()) * around0, loadFloat8(b1.slope.data()) * around1);
    }
    Int32x8 points;
    std::memcpy(&points, step, sizeof points);
    const Float8 from = __builtin_convertvector(points, Float8) * (1.0f / kSteps);
    const Float8 s = laneSums8(slope[0], slope[1], slope[2], slope[3]);
    storeFloat8(slopes + i, s);
    const Float8 t = from - laneSums8(value[0], value[1], value[2], value[3]) / s;
    storeFloat8(fraction + i, selectFloat8((t >= zero) & (t <= one), t, loadFloat8(fraction + i)));
  }
}

// The sign words of the window, eight floats per comparison.
QUORVEL_WIDE void signWordsWide(const float* window, std::size_t words, std::uint64_t* positive) {
  for (std::size_t w = 0; w < words; ++w) positive[w] = positiveBits64Wide(window + 64 * w);
}
#endif

}  // namespace

void CrossingTimer::locateAll(std::size_t found) {
  // The last group's unused lanes look at a valid place and are not kept.
  for (std::size_t i = found; i < found + 8; ++i) changes_[i] = static_cast<std::uint16_t>(kHistory);
#if defined(QUORVEL_WIDE)
  if (wide_) {
    locateAllWide(window_.data(), changes_.data(), found, smooth_, fraction_.data(), steps_.data(),
                  slopes_.data());
    return;
  }
#endif
  // Where between window_[j - 1] and window_[j] (0 .. 1) the signal of each
  // change j crosses 0, four changes at a time, so that the divisions run
  // four wide; in two passes over all changes, so that no pass waits long
  // on one change's chain of steps.
  const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Float4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  const float* w = window_.data();
  for (std::size_t i = 0; i < found; i += 4) {
    const std::uint16_t* j = &changes_[i];
    const Float4 before = {w[j[0] - 1], w[j[1] - 1], w[j[2] - 1], w[j[3] - 1]};
    const Float4 after = {w[j[0]], w[j[1]], w[j[2]], w[j[3]]};
    const Float4 linear = before / (before - after);
    // Not reached with finite samples (nor in the unused lanes).
    const Float4 fraction = selectFloat4((linear >= zero) & (linear <= one), linear, half);
    storeFloat4(&fraction_[i], fraction);
    // The table point nearest the line's estimate.
    const Int4 step = __builtin_convertvector(fraction * static_cast<float>(kSteps) + half, Int4);
    std::memcpy(&steps_[i], &step, sizeof step);
  }
  if (!smooth_) return;
  // One Newton step on the polynomial through the eight samples -3 .. 4
  // around each change, from the table point nearest the line's estimate:
  // the line is within a few hundredths of a sample of the root, where one
  // step converges. In float: a position needs no more than 1e-4 sample.
  for (std::size_t i = 0; i < found; i += 4) {
    const std::uint16_t* j = &changes_[i];
    const std::int32_t* step = &steps_[i];
    Float4 v0, v1, v2, v3, s0, s1, s2, s3;
    polynomialAt(w + j[0], step[0], v0, s0);
    polynomialAt(w + j[1], step[1], v1, s1);
    polynomialAt(w + j[2], step[2], v2, s2);
    polynomialAt(w + j[3], step[3], v3, s3);
    Int4 steps;
    std::memcpy(&steps, step, sizeof steps);
    const Float4 from = __builtin_convertvector(steps, Float4) * (1.0f / kSteps);
    const Float4 slope = laneSums(s0, s1, s2, s3);
    storeFloat4(&slopes_[i], slope);
    const Float4 t = from - laneSums(v0, v1, v2, v3) / slope;
    // False also where the slope is 0 (t is then not finite).
    storeFloat4(&fraction_[i], selectFloat4((t >= zero) & (t <= one), t, loadFloat4(&fraction_[i])));
  }
}

std::size_t CrossingTimer::scan(const float* samples, std::size_t n, std::int64_t* times) {
  assert(n <= kMaxBlock);
  std::copy(samples, samples + n, input());
  return scanInput(n, times);
}

std::size_t CrossingTimer::scanInput(std::size_t n, std::int64_t* times) {
  assert(n <= kMaxBlock);
  const std::size_t length = kHistory + n;
  // The comparator's output is high for a sample above 0 and low otherwise.
  // Index j is tested once its three following samples are in the window;
  // the last three of this block are tested with the next block. A change
  // lies between samples j - 1 and j: a set bit of the signs xor the signs
  // one later. Changes are common (one every few samples in noise); the
  // set bits are taken one by one.
  const std::size_t end = length - 3;  // tested: 4 <= j < end
  const std::size_t words = (length + kWord - 1) / kWord;
#if defined(QUORVEL_WIDE)
  if (wide_) {
    signWordsWide(window_.data(), words, positive_.data());
  } else
#endif
  {
    for (std::size_t w = 0; w < words; ++w) positive_[w] = positiveBits64(window_.data() + w * kWord);
  }
  std::size_t found = 0;
  std::uint64_t previous = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t signs = positive_[w];
    std::uint64_t changes = signs ^ ((signs << 1) | (previous >> 63));
    previous = signs;
    const std::size_t first = w * kWord;
    if (w == 0) changes &= ~std::uint64_t{15};
    // The last word may begin up to three samples after the end.
    if (end < first + kWord) changes &= end > first ? (std::uint64_t{1} << (end - first)) - 1 : 0;
    // A byte at a time, without a branch: its set bits' places from a
    // table, all eight written, as many kept as it has bits. The byte's
    // first place rides along in a vector, eight more each byte.
    auto place = static_cast<std::uint16_t>(first);
    Uint16x8 byteStart = {place, place, place, place, place, place, place, place};
#pragma GCC unroll 8
    for (std::size_t b = 0; b < kWord; b += 8) {
      const auto byte = static_cast<std::size_t>((changes >> b) & 0xffu);
      Uint16x8 places;
      std::memcpy(&places, kBitPlaces[byte].place.data(), sizeof places);
      places += byteStart;
      std::memcpy(&changes_[found], &places, sizeof places);
      found += kBitPlaces[byte].count;
      byteStart += 8;
    }
  }
  locateAll(found);
  const auto base = static_cast<double>(baseIndex_ - 1);
  std::size_t i = 0;
#if defined(QUORVEL_WIDE)
  if (wide_) i = placeFourWide(changes_.data(), fraction_.data(), found, base, ticksPerSample_, delayTicks_, times);
#endif
  for (; i + 2 <= found; i += 2) {
    const Double2 change = {static_cast<double>(changes_[i]), static_cast<double>(changes_[i + 1])};
    const Double2 fraction = {static_cast<double>(fraction_[i]), static_cast<double>(fraction_[i + 1])};
    const Double2 position = (base + change) + fraction;
    const Int64x2 ticks = roundCrossingTicks(position * ticksPerSample_ - delayTicks_);
    std::memcpy(times + i, &ticks, sizeof ticks);
  }
  if (i < found) {
    const double position = base + static_cast<double>(changes_[i]) + static_cast<double>(fraction_[i]);
    times[i] = roundCrossingTicks(position * ticksPerSample_ - delayTicks_);
  }
  // The last kHistory samples to the front, as eight: the block's first
  // place is written again before the next scan. Both loads come first,
  // since the two ranges overlap for short blocks.
  const Float4 tail0 = loadFloat4(window_.data() + n);
  const Float4 tail1 = loadFloat4(window_.data() + n + 4);
  storeFloat4(window_.data(), tail0);
  storeFloat4(window_.data() + 4, tail1);
  baseIndex_ += static_cast<std::int64_t>(n);
  return found;
}

std::int64_t CrossingTimer::positionTicks() const {
  const double next = static_cast<double>(baseIndex_ + static_cast<std::int64_t>(kHistory));
  return roundTicks(next * ticksPerSample_ - delayTicks_);
}

}  // namespace quorvel
