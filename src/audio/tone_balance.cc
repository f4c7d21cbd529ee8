#include "audio/tone_balance.h"

#include <algorithm>
#include <cmath>

#include "core/tick.h"

namespace {

// Found on noise sweeps of generated audio (flat, de- and pre-emphasised,
// with the noise tilted alike or white after the tilt), in mode 3:
// A crossing counts for a tone when it ends within this share of the tone's
// half period after the one before.
constexpr float kPeriodTolerance = 0.15f;
// Each counted crossing moves its tone's amplitude this share of the way.
constexpr float kAmplitudeStep = 1.0f / 16.0f;
// The time constant of the tilt, in seconds.
constexpr double kTiltSeconds = 0.46;
// The balancing tilt comes out high by about kTiltOffset for flat audio and
// a little steep either way; the tilt aimed at is corrected by both.
constexpr float kTiltOffset = 0.18f;
constexpr float kTiltScale = 0.9f;
// Beyond this the band is more slope than band-pass.
constexpr float kMaxTilt = 1.5f;

}  // namespace

void ToneBalance::init(const ToneBand& band, double updateSeconds) {
  halfLowTicks_ = static_cast<float>(static_cast<double>(kTickRate) / (2.0 * band.lowHz));
  halfHighTicks_ = static_cast<float>(static_cast<double>(kTickRate) / (2.0 * band.highHz));
  slopeGain_ = static_cast<float>(slopeGain(band, band.highHz));
  step_ = static_cast<float>(std::min(1.0, updateSeconds / kTiltSeconds));
  lowAmplitude_ = 1.0f;
  highAmplitude_ = 1.0f;
  lastCrossing_ = 0;
  tilt_ = 0.0f;
}

void ToneBalance::update(const std::int64_t* times, const float* slopes, std::size_t n) {
  if (n == 0) return;
  // Locals, so that the loop keeps them in registers (the inputs could alias
  // this object, as far as the compiler knows).
  std::int64_t last = lastCrossing_;
  float lowAmplitude = lowAmplitude_;
  float highAmplitude = highAmplitude_;
  const float halfLow = halfLowTicks_;
  const float halfHigh = halfHighTicks_;
  for (std::size_t i = 0; i < n; ++i) {
    const auto ticks = static_cast<float>(times[i] - last);
    last = times[i];
    const float amplitude = std::abs(slopes[i]) * ticks;
    // Selects, not branches: in noise which tone a crossing counts for (if
    // any) is random. The two windows do not overlap.
    const float lowStep = std::abs(ticks - halfLow) < kPeriodTolerance * halfLow ? kAmplitudeStep : 0.0f;
    const float highStep = std::abs(ticks - halfHigh) < kPeriodTolerance * halfHigh ? kAmplitudeStep : 0.0f;
    lowAmplitude += lowStep * (amplitude - lowAmplitude);
    highAmplitude += highStep * (amplitude - highAmplitude);
  }
  lastCrossing_ = last;
  lowAmplitude_ = lowAmplitude;
  highAmplitude_ = highAmplitude;
  // The amplitudes before this chain's tilt, and the tilt w that balances
  // them: low * (1 - s w) = high * (1 + s w).
  const float low = lowAmplitude_ / (1.0f - slopeGain_ * tilt_);
  const float high = highAmplitude_ / (1.0f + slopeGain_ * tilt_);
  const float sum = low + high;
  // Only silence or a broken signal leaves no amplitude at all.
  if (!(sum > 0.0f)) return;
  const float balancing = (low - high) / (slopeGain_ * sum);
  const float aim = std::clamp(kTiltScale * (balancing - kTiltOffset), -kMaxTilt, kMaxTilt);
  tilt_ += step_ * (aim - tilt_);
}
