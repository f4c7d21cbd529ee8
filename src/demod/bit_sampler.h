#pragma once

#include <cstdint>

#include "demod/boxcar_filter.h"
#include "core/overload_report.h"
#include "demod/segment.h"
#include "core/tick.h"

// Signed division by 8 that truncates toward zero on both sides (-15 / 8 is
// -1, not -2): the demodulator's only division.
constexpr std::int16_t divideBy8TowardZero(std::int16_t value) {
  // An arithmetic shift rounds down; adding 7 first to a negative value
  // makes it round up instead, without a branch.
  return static_cast<std::int16_t>((value + ((value >> 15) & 7)) >> 3);
}

// Cuts the discriminator's Segments at sample instants half a bit apart,
// pushes the pieces into the boxcar filter and compares its high time with
// half the window. Even samples are the bit decisions, handed on half a bit
// later at the following odd sample; odd samples measure the timing: when the
// decision changed around an odd sample, the filtered signal should have
// crossed the threshold right there, and its distance from the threshold
// moves the next instant by about an eighth of it. Only the phase is
// corrected, never the period. Time is the signal's own: it advances only by
// the durations of the Segments.
template <typename Next>  // Next: void feedLevel(std::uint8_t level)
class BitSampler {
 public:
  BitSampler(Next& next, OverloadReport& report) : filter_(report), next_(next) {}

  void init(Tick window, Tick halfBit) {
    filter_.init(window);
    samplePeriod_ = halfBit;
    ticksToSample_ = halfBit;
    threshold_ = static_cast<Tick>(window >> 1);
    lastValue_ = 0;
    lastLevel_ = 0;
    levelBefore_ = 0;
    phase_ = 0;
  }

  [[gnu::always_inline]] void feedSegment(Segment s) {
    Tick d = s.duration;
    // The spacing and the filter's moving fields in registers for the
    // whole Segment, written back before each sample, so that whatever the
    // sample sets off downstream finds the sampler and its filter as they
    // stand. The filter trims only before a sample, when its high time
    // counts; between samples its trims add up.
    Tick toSample = ticksToSample_;
    BoxcarFilter::Ends ends = filter_.ends();
    while (d != 0) {
      // The rest of the Segment, or up to the next instant; a Segment that
      // ends exactly at the instant is sampled at its end, with all of it in
      // the filter. The spacing is reloaded before the sample, so a
      // correction made by it moves the instant after.
      const Tick piece = d < toSample ? d : toSample;
      filter_.push(ends, s.level, piece);
      d = static_cast<Tick>(d - piece);
      toSample = static_cast<Tick>(toSample - piece);
      if (toSample == 0) {
        filter_.settle(ends);
        filter_.setEnds(ends);
        ticksToSample_ = samplePeriod_;
        sample(static_cast<Tick>(ends.sum));
        toSample = ticksToSample_;
      }
    }
    filter_.setEnds(ends);
    ticksToSample_ = toSample;
  }

  [[gnu::always_inline]] void sample(Tick highTime) {
    const auto v = static_cast<std::int16_t>(static_cast<Tick>(highTime - threshold_));
    const std::uint8_t l = v > 0 ? 1 : 0;
    if (phase_ == 1) {
      next_.feedLevel(lastLevel_);
    } else {
      // When the decision changed: e > 0, the odd sample came before the
      // threshold crossing (a falling decision still seen high, or a rising
      // one still seen low), so the next instant moves later; e < 0 moves
      // it earlier. On noise the decision changes at random, so the step
      // is worked out every time and added under a mask, without branches.
      const int flip = -static_cast<int>(l);  // 0, or -1 to negate
      const auto e = static_cast<std::int16_t>((lastValue_ ^ flip) - flip);
      const int step = divideBy8TowardZero(e) + static_cast<int>(e > 1) - static_cast<int>(e < -1);
      const int changed = -static_cast<int>(l != levelBefore_);
      // Modulo 65536: a negative step subtracts.
      ticksToSample_ = static_cast<Tick>(ticksToSample_ + (step & changed));
    }
    phase_ = static_cast<std::uint8_t>(1 - phase_);
    levelBefore_ = lastLevel_;
    lastValue_ = v;
    lastLevel_ = l;
  }

  // Read-only views for tests and diagnostics.
  const BoxcarFilter& filter() const { return filter_; }
  Tick samplePeriod() const { return samplePeriod_; }
  Tick ticksToSample() const { return ticksToSample_; }
  Tick threshold() const { return threshold_; }
  std::int16_t lastValue() const { return lastValue_; }
  std::uint8_t lastLevel() const { return lastLevel_; }
  std::uint8_t levelBefore() const { return levelBefore_; }
  std::uint8_t phase() const { return phase_; }

 private:
  BoxcarFilter filter_;
  Tick samplePeriod_ = 0;
  Tick ticksToSample_ = 0;
  Tick threshold_ = 0;
  std::int16_t lastValue_ = 0;
  std::uint8_t lastLevel_ = 0;
  std::uint8_t levelBefore_ = 0;
  std::uint8_t phase_ = 0;
  Next& next_;
};
