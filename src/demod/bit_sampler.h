#pragma once

#include <cassert>
#include <cstdint>

#include "core/overload_report.h"
#include "core/stage_contracts.h"
#include "core/tick.h"
#include "demod/boxcar_filter.h"
#include "demod/segment.h"

namespace quorvel {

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
// the stretches fed, and the next instant is kept as an absolute time on the
// filter's clock, which is the discriminator's.
//
// Next: void feedLevel(std::uint8_t level). Report: where the filter tells
// of an overload (see BoxcarFilter).
template <LevelSink Next, OverloadSink Report = OverloadReport>
class BitSampler {
 public:
  using Filter = BoxcarFilter<Report>;

  BitSampler(Next& next, Report& report) : filter_(report), next_(next) {}

  // The instants are at least halfBit - (window + 1) / 16 - 1 ticks apart,
  // as the correction is at most an eighth of half the window and a tick:
  // that must be one tick at least.
  void init(Tick window, Tick halfBit) {
    assert(halfBit > ((window + 1) / 2) / 8 + 1);
    filter_.init(window);
    samplePeriod_ = halfBit;
    nextSample_ = filter_.position() + halfBit;
    threshold_ = static_cast<Tick>(window >> 1);
    lastValue_ = 0;
    lastLevel_ = 0;
    levelBefore_ = 0;
    phase_ = 0;
  }

  // What moves with every piece: the filter's ends and the next instant.
  // The position is the caller's.
  struct Moving {
    typename Filter::Ends filter;
    std::uint32_t nextSample;
  };
  Moving moving() const { return {filter_.ends(), nextSample_}; }
  void setMoving(const Moving& m, std::uint32_t position) {
    filter_.setEnds(m.filter, position);
    nextSample_ = m.nextSample;
  }

  // The sampler with its moving fields in registers, for a caller that feeds
  // it many stretches in a row on its own clock (the discriminator, a block
  // of intervals at a time); reached() tells where that clock stands at the
  // end, and the fields are written back when the Held goes out of scope.
  class Held {
   public:
    explicit Held(BitSampler& sampler)
        : sampler_(sampler), moving_(sampler.moving()), position_(sampler.filter_.position()) {}
    ~Held() { sampler_.setMoving(moving_, position_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    [[gnu::always_inline]] void feedSpan(std::uint8_t level, std::uint32_t from, std::uint32_t to) {
      sampler_.feedSpan(moving_, level, from, to);
    }
    void reached(std::uint32_t position) { position_ = position; }

   private:
    BitSampler& sampler_;
    Moving moving_;
    std::uint32_t position_;
  };

  // d ticks at `level`, from where the last one ended.
  void feedSegment(Segment s) {
    const std::uint32_t from = filter_.position();
    feedSpan(s.level, from, from + s.duration);
  }
  // The stretch from `from` (where the last one ended) to `to` at `level`.
  void feedSpan(std::uint8_t level, std::uint32_t from, std::uint32_t to) {
    Moving m = moving();
    feedSpan(m, level, from, to);
    setMoving(m, to);
  }

  // The same on moving fields held by the caller. A cut at an instant is
  // stored as a piece, so the filter stands at the instant when a decision
  // is handed on.
  [[gnu::always_inline]] void feedSpan(Moving& m, std::uint8_t level, std::uint32_t from, std::uint32_t to) {
    const std::uint32_t mask = level != 0 ? ~0U : 0U;
    // A stretch that ends exactly at an instant is sampled at its end, with
    // all of it in the filter. The spacing is reloaded before the sample, so
    // a correction made by it moves the instant after. The instants are at
    // least one tick apart (see init), so an instant inside the stretch is
    // a cut that coincides with no other.
    while (static_cast<std::int32_t>(to - m.nextSample) >= 0) {
      // Nothing of the stretch left (an empty one): a sample needs the
      // stretch's time to reach it.
      if (to == from) [[unlikely]]
        return;
      const std::uint32_t at = m.nextSample;
      filter_.push(m.filter, mask, from, at);
      from = at;
      const Tick high = filter_.highAt(m.filter, mask, from, at);
      if (phase_ == 1) {
        // Whatever the decision sets off downstream finds the sampler and
        // its filter as they stand.
        m.nextSample = at + samplePeriod_;
        setMoving(m, at);
      }
      m.nextSample = at + sample(high, samplePeriod_);
    }
    if (to != from) filter_.push(m.filter, mask, from, to);
  }

  // One sample of high time h, with `toSample` ticks to the next instant;
  // returns the ticks to the next instant after the correction, if any.
  [[gnu::always_inline]] Tick sample(Tick highTime, Tick toSample) {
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
      toSample = static_cast<Tick>(toSample + (step & changed));
    }
    phase_ = static_cast<std::uint8_t>(1 - phase_);
    levelBefore_ = lastLevel_;
    lastValue_ = v;
    lastLevel_ = l;
    return toSample;
  }

  // A sample taken outside the Segments' time, with the spacing as it
  // stands (tests of the correction).
  void sample(Tick highTime) { nextSample_ = filter_.position() + sample(highTime, ticksToSample()); }

  // Read-only views for tests and diagnostics.
  const Filter& filter() const { return filter_; }
  Tick samplePeriod() const { return samplePeriod_; }
  Tick ticksToSample() const { return static_cast<Tick>(nextSample_ - filter_.position()); }
  Tick threshold() const { return threshold_; }
  std::int16_t lastValue() const { return lastValue_; }
  std::uint8_t lastLevel() const { return lastLevel_; }
  std::uint8_t levelBefore() const { return levelBefore_; }
  std::uint8_t phase() const { return phase_; }

 private:
  Filter filter_;
  std::uint32_t nextSample_ = 0;
  Tick samplePeriod_ = 0;
  Tick threshold_ = 0;
  std::int16_t lastValue_ = 0;
  std::uint8_t lastLevel_ = 0;
  std::uint8_t levelBefore_ = 0;
  std::uint8_t phase_ = 0;
  Next& next_;
};

}  // namespace quorvel
