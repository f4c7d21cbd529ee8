#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/tick.h"
#include "dsp/front_end_plan.h"
#include "dsp/kernels.h"

namespace quorvel {

// Finds how far the heard tones lie off the mode's (a transmitter or a
// receiver tuned a little off, an HF station tuned by ear), from the
// intervals between the crossings of a chain's band-passed signal, so that
// the tone shifter can move them back where the band-pass filter and the
// discriminator expect them.
//
// Each tone has a window of intervals around its half period; within it,
// the median interval is followed (a step for each interval above it, one
// back for each below), which gives the tone's frequency as heard. A median,
// not a mean: the intervals across a change of tone fall between the two
// half periods, always on the side of the other tone, and would pull a
// mean towards it. A turn counts only when most of its crossings lie in the
// windows: noise alone crosses at every spacing the band-pass lets
// through. The offset is the mean of the two tones' distances from the
// mode's, with the shift the audio had when they were measured.
//
// The shift is applied only once the offset is beyond 4% of the tones'
// spacing (at most 40 Hz) and given up again below half that: a sender on
// its tones at 1200 baud costs nothing. At 300 baud the bound is lower:
// tones half their spacing off are measured at little more than that
// unshifted, and the shift must take over for them to be found at all.
// Fixed state, a few operations per crossing.
class ToneOffset {
 public:
  // The shift the audio should have now, in Hz (0: none).
  double shiftHz() const { return applied_; }

  // How far the offset is followed either way: most of the tones' spacing
  // at 300 baud, where SSB is tuned by ear, 200 Hz at 1200.
  static double reachFor(const ToneBand& band) { return std::fmin(200.0, 0.6 * (band.highHz - band.lowHz)); }

  // reachHz: the furthest offset followed either way.
  void init(const ToneBand& band, double reachHz) {
    band_ = band;
    reach_ = reachHz;
    const double halfLow = halfPeriod(band.lowHz);
    const double halfHigh = halfPeriod(band.highHz);
    // Windows around the two half periods: towards each other as wide as
    // they can be without meeting (the ratio of the tones r: (r - 1) /
    // (r + 1) of each), and no more than a fifth; away from each other a
    // quarter, so that tones off by half their spacing are still seen in
    // one window and begin to move the shift. In whole ticks, as the
    // intervals come.
    const double ratio = band.highHz / band.lowHz;
    const double inner = std::fmin(kWidest, 0.9 * (ratio - 1.0) / (ratio + 1.0));
    lowFirst_ = static_cast<std::uint32_t>(std::ceil(halfLow * (1.0 - inner)));
    lowLast_ = static_cast<std::uint32_t>(std::floor(halfLow * (1.0 + kOuter)));
    highFirst_ = static_cast<std::uint32_t>(std::ceil(halfHigh * (1.0 - kOuter)));
    highLast_ = static_cast<std::uint32_t>(std::floor(halfHigh * (1.0 + inner)));
    engageHz_ = std::fmin(kMostEngage, kEngage * (band.highHz - band.lowHz));
    lowMedian_ = halfLow;
    highMedian_ = halfHigh;
    offset_ = 0.0;
    applied_ = 0.0;
    turns_ = 0;
  }

  // One turn's n intervals (ticks, at most 32767 each) of audio shifted by
  // the applied offset, followed by zeros to the next multiple of eight:
  // whole groups only, the zeros in no window.
  void measureGroups(const Tick* intervals, std::size_t n) {
    if (nextTurn()) judge(kernels().toneOffsetCounts(windows(), intervals, (n + 7) & ~std::size_t{7}), n);
  }

  // The windows as the counts take them, the medians rounded to a tick.
  ToneOffsetWindows windows() const {
    return {lowFirst_,  lowLast_,  static_cast<std::uint32_t>(std::lround(lowMedian_)),
            highFirst_, highLast_, static_cast<std::uint32_t>(std::lround(highMedian_))};
  }

 private:
  // Found on noise sweeps of generated audio with tones off by up to 150 Hz
  // (mode 3) and 100 Hz (mode 1), and on clean audio from another maker.
  static constexpr double kLeastShare = 0.7;  // of the turn's crossings in either window
  static constexpr double kWidest = 0.2;
  static constexpr double kOuter = 0.25;
  // Ticks the median moves for each interval above it less each below, in
  // a turn measured.
  static constexpr double kMedianStep = 0.08;
  static constexpr double kEngage = 0.04;
  static constexpr double kMostEngage = 40.0;  // Hz
  // Every other turn is measured: the offset moves far more slowly than
  // that, and the measure costs half as much.
  bool nextTurn() { return (++turns_ & 1U) == 0; }

  static double halfPeriod(double hz) { return static_cast<double>(kTickRate) / (2.0 * hz); }

  // A turn's counts, when most of its crossings lie in the windows: each
  // median moved, within its window, and the shift worked out again.
  void judge(const ToneOffsetCounts& c, std::size_t n) {
    if (n == 0 || static_cast<double>(c.low + c.high) < kLeastShare * static_cast<double>(n)) return;
    const auto moved = [](double median, std::uint32_t above, std::uint32_t below, std::uint32_t first,
                          std::uint32_t last) {
      const double m = median + kMedianStep * (static_cast<double>(above) - static_cast<double>(below));
      return std::fmax(static_cast<double>(first), std::fmin(static_cast<double>(last), m));
    };
    lowMedian_ = moved(lowMedian_, c.lowAbove, c.lowBelow, lowFirst_, lowLast_);
    highMedian_ = moved(highMedian_, c.highAbove, c.highBelow, highFirst_, highLast_);
    // The tones as heard before the shift, from their medians after it.
    const double low = halfPeriod(1.0) / lowMedian_ + applied_;
    const double high = halfPeriod(1.0) / highMedian_ + applied_;
    offset_ = std::fmax(-reach_, std::fmin(reach_, ((low - band_.lowHz) + (high - band_.highHz)) / 2.0));
    const double before = applied_;
    if (applied_ != 0.0 ? std::fabs(offset_) >= engageHz_ / 2.0 : std::fabs(offset_) >= engageHz_) {
      applied_ = offset_;
    } else {
      applied_ = 0.0;
    }
    // A new shift moves the tones the audio will have by as much: the
    // medians go with them.
    if (applied_ != before) {
      lowMedian_ = halfPeriod(low - applied_);
      highMedian_ = halfPeriod(high - applied_);
    }
  }

  ToneBand band_{};
  double reach_ = 0.0;
  // The windows: [first, last] ticks.
  std::uint32_t lowFirst_ = 0;
  std::uint32_t lowLast_ = 0;
  std::uint32_t highFirst_ = 0;
  std::uint32_t highLast_ = 0;
  double engageHz_ = 0.0;
  double lowMedian_ = 0.0;  // ticks, of the audio as shifted
  double highMedian_ = 0.0;
  double offset_ = 0.0;
  double applied_ = 0.0;
  unsigned turns_ = 0;
};

}  // namespace quorvel
