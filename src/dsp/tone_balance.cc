#include "dsp/tone_balance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "dsp/set_bits.h"
#include "core/tick.h"

namespace quorvel {

namespace {

// Found on noise sweeps of generated audio, as the measure's constants are:
// The time constant of the tilt, in seconds.
constexpr double kTiltSeconds = 0.46;
// The balancing tilt comes out high by about kTiltOffset for flat audio and
// a little steep either way; the tilt aimed at is corrected by both.
constexpr float kTiltOffset = 0.18f;
constexpr float kTiltScale = 0.9f;
// Beyond this the band is more slope than band-pass.
constexpr float kMaxTilt = 1.5f;

#if defined(QUORVEL_WIDE)
typedef std::uint64_t Uint64x4 __attribute__((vector_size(32)));

// For each mask of eight lanes: its set lanes, lowest first (the rest
// lane 0, not kept), as vpermps takes them.
constexpr std::array<SetBits<std::int32_t>, 256> kSetLanes = makeSetBits<std::int32_t>();
#endif

}  // namespace

void ToneBalance::measureCrossings(Measure& measure, const std::int64_t* ticks, const float* slopes,
                                   std::size_t n) const {
#if defined(QUORVEL_WIDE)
  if (wide_ && n > 8) {
    Measure wide = measure;
    if (measureWide(wide, ticks, slopes, n)) {
      measure = wide;
      return;
    }
  }
#endif
  for (std::size_t i = 0; i < n; ++i) measure.crossing(ticks[i], slopes[i]);
}

#if defined(QUORVEL_WIDE)
QUORVEL_WIDE bool ToneBalance::measureWide(Measure& m, const std::int64_t* ticks, const float* slopes,
                                           std::size_t n) {
  // The first crossing counts from the last one before the stretch, which
  // may lie any time before it; the others from a crossing of the stretch,
  // less than 2^31 ticks before them (checked), where a time difference in
  // 32 bits converts to the same float as in 64.
  m.crossing(ticks[0], slopes[0]);
  using M = Measure;
  const float lowTolerance = M::kPeriodTolerance * m.halfLow_;
  const float highTolerance = M::kPeriodTolerance * m.halfHigh_;
  const Int32x8 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                             0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  constexpr std::int64_t kHalfRange = std::int64_t{1} << 31;
  Uint64x4 spread = {0, 0, 0, 0};  // each difference + 2^31: below 2^32 while in range
  // Each tone's counted amplitudes, in order, a chunk at a time (room for
  // the eight stored past the count).
  constexpr std::size_t kChunk = 256;
  alignas(32) float lows[kChunk + 8];
  alignas(32) float highs[kChunk + 8];
  float low = m.low_;
  float high = m.high_;
  std::size_t i = 1;
  while (i < n) {
    const std::size_t end = std::min(n, i + kChunk);
    std::size_t lowCount = 0;
    std::size_t highCount = 0;
    for (; i + 8 <= end; i += 8) {
      Int64x4 t0, t1, p0, p1;
      std::memcpy(&t0, ticks + i, sizeof t0);
      std::memcpy(&t1, ticks + i + 4, sizeof t1);
      std::memcpy(&p0, ticks + i - 1, sizeof p0);
      std::memcpy(&p1, ticks + i + 3, sizeof p1);
      const Int64x4 d0 = t0 - p0;
      const Int64x4 d1 = t1 - p1;
      spread |= wideBits<Uint64x4>(d0 + kHalfRange) | wideBits<Uint64x4>(d1 + kHalfRange);
      // The low halves: the differences themselves while in range.
      const Int32x8 since32 = __builtin_shufflevector(wideBits<Int32x8>(d0), wideBits<Int32x8>(d1), 0,
                                                      2, 4, 6, 8, 10, 12, 14);
      const Float8 since = __builtin_convertvector(since32, Float8);
      const Float8 slope = wideBits<Float8>(wideBits<Int32x8>(loadFloat8(slopes + i)) & magnitude);
      const Float8 amplitude = slope * since;
      const Float8 lowOff = wideBits<Float8>(wideBits<Int32x8>(since - m.halfLow_) & magnitude);
      const Float8 highOff = wideBits<Float8>(wideBits<Int32x8>(since - m.halfHigh_) & magnitude);
      const int lowMask = _mm256_movemask_ps(wideBits<__m256>(lowOff < lowTolerance));
      const int highMask = _mm256_movemask_ps(wideBits<__m256>(highOff < highTolerance));
      const SetBits<std::int32_t>& lowLanes = kSetLanes[static_cast<std::size_t>(lowMask)];
      const SetBits<std::int32_t>& highLanes = kSetLanes[static_cast<std::size_t>(highMask)];
      Int32x8 order;
      std::memcpy(&order, lowLanes.place.data(), sizeof order);
      _mm256_storeu_ps(lows + lowCount, _mm256_permutevar8x32_ps(wideBits<__m256>(amplitude),
                                                                 wideBits<__m256i>(order)));
      std::memcpy(&order, highLanes.place.data(), sizeof order);
      _mm256_storeu_ps(highs + highCount, _mm256_permutevar8x32_ps(wideBits<__m256>(amplitude),
                                                                   wideBits<__m256i>(order)));
      lowCount += static_cast<std::size_t>(lowLanes.count);
      highCount += static_cast<std::size_t>(highLanes.count);
    }
    for (; i < end; ++i) {
      // As crossing() does it.
      const auto since = static_cast<float>(ticks[i] - ticks[i - 1]);
      const float amplitude = std::abs(slopes[i]) * since;
      lows[lowCount] = amplitude;
      highs[highCount] = amplitude;
      lowCount += std::abs(since - m.halfLow_) < lowTolerance ? 1 : 0;
      highCount += std::abs(since - m.halfHigh_) < highTolerance ? 1 : 0;
    }
    // The recurrences over the counted crossings alone: a step of 0 would
    // add +0 or -0 to an amplitude that is neither -0 nor NaN.
#pragma GCC unroll 4
    for (std::size_t k = 0; k < lowCount; ++k) low += M::kAmplitudeStep * (lows[k] - low);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < highCount; ++k) high += M::kAmplitudeStep * (highs[k] - high);
  }
  m.low_ = low;
  m.high_ = high;
  m.last_ = ticks[n - 1];
  for (int lane = 0; lane < 4; ++lane) {
    if ((spread[lane] >> 32) != 0) return false;
  }
  return true;
}
#endif

void ToneBalance::init(const ToneBand& band, double updateSeconds) {
  measure_ = Measure{};
  useWideKernel(true);
  measure_.halfLow_ = static_cast<float>(static_cast<double>(kTickRate) / (2.0 * band.lowHz));
  measure_.halfHigh_ = static_cast<float>(static_cast<double>(kTickRate) / (2.0 * band.highHz));
  slopeGain_ = static_cast<float>(slopeGain(band, band.highHz));
  step_ = static_cast<float>(std::min(1.0, updateSeconds / kTiltSeconds));
  tilt_ = 0.0f;
}

void ToneBalance::update(const Measure& measure, std::size_t n) {
  if (n == 0) return;
  measure_ = measure;
  // The amplitudes before this chain's tilt, and the tilt w that balances
  // them: low * (1 - s w) = high * (1 + s w).
  const float low = measure_.low_ / (1.0f - slopeGain_ * tilt_);
  const float high = measure_.high_ / (1.0f + slopeGain_ * tilt_);
  const float sum = low + high;
  // Only silence or a broken signal leaves no amplitude at all.
  if (!(sum > 0.0f)) return;
  const float balancing = (low - high) / (slopeGain_ * sum);
  const float aim = std::clamp(kTiltScale * (balancing - kTiltOffset), -kMaxTilt, kMaxTilt);
  tilt_ += step_ * (aim - tilt_);
}

}  // namespace quorvel
