#include "dsp/tone_balance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/tick.h"

namespace quorvel {

namespace {

// Found on noise sweeps of generated audio, as the measure's constants are:
// The time constant of the tilt, in seconds.
constexpr double kTiltSeconds = 0.46;
// The balancing tilt comes out high by about kTiltOffset for flat audio and
// a little steep either way; the tilt aimed at is corrected by both.
constexpr float kTiltOffset = 0.30f;
constexpr float kTiltScale = 1.0f;
// Beyond this the band is more slope than band-pass.
constexpr float kMaxTilt = 1.5f;

}  // namespace

void ToneBalance::measureCrossings(Measure& measure, const std::int64_t* ticks, const float* slopes,
                                   std::size_t n) const {
  kernels().toneMeasure(measure, ticks, slopes, n);
}

void ToneBalance::init(const ToneBand& band, double updateSeconds) {
  measure_ = Measure{};
  measure_.halfLow = static_cast<float>(static_cast<double>(kTickRate) / (2.0 * band.lowHz));
  measure_.halfHigh = static_cast<float>(static_cast<double>(kTickRate) / (2.0 * band.highHz));
  slopeGain_ = static_cast<float>(slopeGain(band, band.highHz));
  step_ = static_cast<float>(std::min(1.0, updateSeconds / kTiltSeconds));
  tilt_ = 0.0f;
}

void ToneBalance::update(const Measure& measure, std::size_t n) {
  if (n == 0) return;
  measure_ = measure;
  // The amplitudes before this chain's tilt, and the tilt w that balances
  // them: low * (1 - s w) = high * (1 + s w).
  const float low = measure_.low / (1.0f - slopeGain_ * tilt_);
  const float high = measure_.high / (1.0f + slopeGain_ * tilt_);
  const float sum = low + high;
  // Only silence or a broken signal leaves no amplitude at all.
  if (!(sum > 0.0f)) return;
  const float balancing = (low - high) / (slopeGain_ * sum);
  const float aim = std::clamp(kTiltScale * (balancing - kTiltOffset), -kMaxTilt, kMaxTilt);
  tilt_ += step_ * (aim - tilt_);
}

}  // namespace quorvel
