#pragma once

#include <cmath>
#include <cstddef>

#include "core/tick.h"
#include "dsp/front_end_plan.h"

namespace quorvel {

// Finds how far the heard tones lie off the mode's (a transmitter or a
// receiver tuned a little off, an HF station tuned by ear), from the
// intervals between the crossings of a chain's band-passed signal, so that
// the tone shifter can move them back where the band-pass filter and the
// discriminator expect them.
//
// Each turn's intervals are split at the geometric mean of the two tones'
// half periods into the low tone's and the high tone's (those far outside
// either are noise, left out); the mean interval of each gives the tone's
// frequency as heard. A turn counts only when both tones are there and
// their intervals are as steady as a tone's in noise: noise alone crosses
// at every spacing the band-pass lets through and moves nothing. The
// offset is the mean of the two tones' distances from the mode's,
// added to the shift the audio had when they were measured, and followed
// with a time constant of some tenths of a second.
//
// The shift is applied only once the offset is beyond 4% of the tones'
// spacing (at most 40 Hz) and given up again below half that: a sender on
// its tones at 1200 baud costs nothing. At 300 baud the bound is lower:
// tones half their spacing off are measured at little more than that
// unshifted, and the shift must take over for them to be found at all. Fixed state, a few operations per crossing.
class ToneOffset {
 public:
  // How far the offset is followed either way: most of the tones' spacing
  // at 300 baud, where SSB is tuned by ear, 200 Hz at 1200.
  static double reachFor(const ToneBand& band) { return std::fmin(200.0, 0.6 * (band.highHz - band.lowHz)); }
  // reachHz: the furthest offset followed either way.
  void init(const ToneBand& band, double reachHz) {
    band_ = band;
    reach_ = reachHz;
    const double halfLow = static_cast<double>(kTickRate) / (2.0 * band.lowHz);
    const double halfHigh = static_cast<double>(kTickRate) / (2.0 * band.highHz);
    halfLow_ = static_cast<float>(halfLow);
    halfHigh_ = static_cast<float>(halfHigh);
    // Windows around the two half periods as wide as they can be without
    // meeting (the ratio of the tones r: (r - 1) / (r + 1) of each), and
    // no more than a fifth.
    const double ratio = band.highHz / band.lowHz;
    const double share = std::fmin(kWidest, 0.9 * (ratio - 1.0) / (ratio + 1.0));
    lowReach_ = static_cast<float>(share * halfLow);
    highReach_ = static_cast<float>(share * halfHigh);
    engageHz_ = std::fmin(kMostEngage, kEngage * (band.highHz - band.lowHz));
    releaseHz_ = engageHz_ / 2.0;
    offset_ = 0.0;
    applied_ = 0.0;
  }

  // One turn's intervals (ticks) of audio shifted by the applied offset.
  template <typename Interval>
  void measure(const Interval* intervals, std::size_t n) {
    float lowSum = 0.0f, lowCount = 0.0f;
    float highSum = 0.0f, highCount = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const auto d = static_cast<float>(intervals[i]);
      // Selects, not branches: in noise the class of a crossing is random.
      const float inLow = std::fabs(d - halfLow_) < lowReach_ ? 1.0f : 0.0f;
      const float inHigh = std::fabs(d - halfHigh_) < highReach_ ? 1.0f : 0.0f;
      lowSum += inLow * (d / halfLow_);
      lowCount += inLow;
      highSum += inHigh * (d / halfHigh_);
      highCount += inHigh;
    }
    if (lowCount < kLeastCrossings || highCount < kLeastCrossings) return;
    if (lowCount + highCount < kLeastShare * static_cast<float>(n)) return;
    // Each tone's mean half period over the mode's: above 1, the tone is heard low.
    const double low = static_cast<double>(lowSum / lowCount);
    const double high = static_cast<double>(highSum / highCount);
    // The keying's changes and noise pull both means towards the middle,
    // the high tone's further: on the mode's tones the estimate comes out
    // low by about kBias of the tones' spacing.
    const double residual = ((band_.lowHz / low - band_.lowHz) + (band_.highHz / high - band_.highHz)) / 2.0 +
                            kBias * (band_.highHz - band_.lowHz);
    const double seen = std::fmax(-reach_, std::fmin(reach_, applied_ + residual));
    offset_ += kStep * (seen - offset_);
    if (applied_ != 0.0 ? std::fabs(offset_) >= releaseHz_ : std::fabs(offset_) >= engageHz_) {
      applied_ = offset_;
    } else {
      applied_ = 0.0;
    }
  }

  // The shift the audio should have now, in Hz (0: none).
  double shiftHz() const { return applied_; }
  double offsetHz() const { return offset_; }

 private:
  // Found on noise sweeps of generated audio with tones off by up to 150 Hz
  // (mode 3) and 100 Hz (mode 1).
  static constexpr float kLeastCrossings = 3.0f;
  static constexpr float kLeastShare = 0.7f;  // of the turn's crossings in either window
  static constexpr double kWidest = 0.2;
  static constexpr double kBias = 0.03;
  // Of the way, each counted turn (a turn is kTurn work samples: about
  // 0.7 s of audio at 1200 baud, twice that at 300, where noise near the
  // threshold moves it more).
  static constexpr double kStep = 1.0 / 32.0;
  static constexpr double kEngage = 0.04;
  static constexpr double kMostEngage = 40.0;  // Hz

  ToneBand band_{};
  double reach_ = 0.0;
  float halfLow_ = 0.0f;  // ticks
  float halfHigh_ = 0.0f;
  float lowReach_ = 0.0f;
  float highReach_ = 0.0f;
  double engageHz_ = 0.0;
  double releaseHz_ = 0.0;
  double offset_ = 0.0;
  double applied_ = 0.0;
};

}  // namespace quorvel
