#pragma once

#include <cstddef>
#include <cstdint>

#include "core/tick.h"

namespace quorvel {

// The demodulator of 9600-baud baseband: the comparator's intervals are the
// line itself, so there is no tone to discriminate. Its three steps:
//
// Discriminator: each interval ends in a change of the line level, so the
// level is the parity of the intervals seen (which of the two is which does
// not matter: NRZI after the descrambler reads only changes).
//
// Boxcar: the decision at an instant is the level held longest over a
// window centred on it (`window` 1/256 ticks wide; 0 reads the level at the
// instant itself), so that a noise crossing close to the instant does not
// turn the bit on its own.
//
// Sampler: instants one bit apart, on a clock in 1/256 ticks (a bit is not
// a whole number of ticks). Every change of level pulls the instants toward
// lying half a bit from it: by half the error while hardly any change has
// come on time (noise, or a transmission just begun: so a short preamble
// is enough), by a sixteenth once a few have, by a 32nd once a steady run
// has, so that noise on a single change moves the clock little (found on
// noise sweeps and short preambles after silence).
//
// Decisions carry the end of the interval that made them, on the clock of
// absolute ticks from 0 at init (modulo 2^32), as the decision queue keeps
// them.
//
// Out: the decision queue: bool feedLevel(std::uint8_t level, std::uint32_t
// intervalEnd); bool nearlyFull(). This demodulator never overloads.
template <typename Out>
class BasebandDemodulator {
 public:
  static constexpr std::int64_t kFine = 256;
  // Decisions one interval can make: a line that stays put this long is no
  // longer data (HDLC ends a frame after seven ones, and the descrambler
  // turns a constant line into ones), so the rest of a long gap is passed
  // over. Below the decision queue's room per interval.
  static constexpr unsigned kMostDecisions = 64;

  explicit BasebandDemodulator(Out& out) : out_(out) {}

  // bitFine: one bit in 1/256 ticks; window: the boxcar's width in 1/256
  // ticks, below one bit; followDrift: the bit's length follows the
  // sender's clock as well as the instants.
  void init(std::uint32_t bitFine, std::uint32_t window = 0, bool followDrift = false) {
    period_ = bitFine;
    window_ = window;
    followDrift_ = followDrift;
    now_ = 0;
    fineNow_ = 0;
    level_ = 0;
    nextSample_ = bitFine / 2;
    steady_ = 0;
    changeCount_ = 0;
    drift_ = 0;
  }

  // Intervals in order until the queue is nearly full (checked after each
  // interval); returns how many were taken.
  std::size_t feed(const Tick* intervals, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !out_.nearlyFull()) {
      interval(intervals[i]);
      ++i;
    }
    return i;
  }

  // The end of the last interval, in ticks since init (modulo 2^32).
  std::uint32_t now() const { return now_; }
  std::uint8_t level() const { return level_; }
  // The next decision instant, and the bit's length as the loop keeps it
  // now, in 1/256 ticks.
  std::int64_t nextSample() const { return nextSample_; }
  std::int64_t bitLength() const { return period_ + drift_; }

 private:
  // The last changes, for the boxcar's look back over its window.
  static constexpr unsigned kChanges = 16;

  void interval(Tick d) {
    const std::uint32_t t = now_ + d;
    const std::int64_t end = fineNow_ + static_cast<std::int64_t>(d) * kFine;
    const std::int64_t half = window_ / 2;
    unsigned made = 0;
    // An instant is decided once the line is known to half a window past
    // it: all of it up to this interval's end.
    while (nextSample_ + half <= end) {
      if (made < kMostDecisions) {
        out_.feedLevel(decide(nextSample_, half), t);
        ++made;
      }
      nextSample_ += period_ + drift_;
    }
    now_ = t;
    fineNow_ = end;
    level_ ^= 1U;
    changes_[changeCount_ % kChanges] = end;
    ++changeCount_;
    if (made >= kMostDecisions) {
      // After a long quiet line the next change is the one to follow.
      nextSample_ = end + period_ / 2;
      steady_ = 0;
      drift_ = 0;
      return;
    }
    track(end);
  }

  // The level the boxcar reads at `at`: the line's level over (at - half,
  // at + half] held longest, from the changes kept (the line after the
  // last change is level_ until `end`, at least at + half).
  std::uint8_t decide(std::int64_t at, std::int64_t half) const {
    if (half == 0) return level_;
    const std::int64_t from = at - half;
    std::int64_t to = at + half;
    std::uint8_t level = level_;
    // Walk back over the changes, newest first: before each change the
    // line had the other level.
    const unsigned kept = changeCount_ < kChanges ? changeCount_ : kChanges;
    std::int64_t sameAsNow = 0;
    for (unsigned k = 0; k < kept; ++k) {
      const std::int64_t change = changes_[(changeCount_ - 1 - k) % kChanges];
      if (change <= from) break;
      if (change < to) {
        if (level == level_) sameAsNow += to - change;
        to = change;
      }
      level ^= 1U;
    }
    if (level == level_) sameAsNow += to - from;
    return sameAsNow >= half ? level_ : static_cast<std::uint8_t>(level_ ^ 1U);
  }

  // A change at `end`: the next instant is within a bit after it, where a
  // change on time would lie half a bit before it.
  void track(std::int64_t end) {
    const std::int64_t error = end - (nextSample_ - static_cast<std::int64_t>(period_ / 2));
    const std::int64_t bound = period_ / 8;
    const bool onTime = error < bound && error > -bound;
    steady_ = onTime ? (steady_ < kMostSteady ? steady_ + 1 : steady_) : (steady_ > 0 ? steady_ - 1 : 0);
    const int shift = steady_ < kFound ? 1 : (steady_ >= kSteady ? 5 : 4);
    // Arithmetic shift: toward minus infinity, the same either way within a
    // sixteenth of a tick.
    nextSample_ += error >> shift;
    if (!followDrift_) return;
    // A clock that runs off the sender's (a sound card's rate, a modem's
    // crystal) leaves the loop trailing: while it is in step, the errors
    // also move the bit's length, by 1/1024 of each, up to a percent
    // either way; from a start afresh it is the nominal length again.
    if (steady_ < kFound) {
      drift_ = 0;
    } else if (steady_ >= kSteady) {
      drift_ += error >> 10;
      const std::int64_t most = period_ / 100;
      drift_ = drift_ > most ? most : (drift_ < -most ? -most : drift_);
    }
  }

  // Changes on time (net of those off it) before the loop slows down.
  static constexpr unsigned kFound = 4;
  static constexpr unsigned kSteady = 8;
  // The count stops here, so that a locked loop rides out a burst of noisy
  // changes before it speeds up again.
  static constexpr unsigned kMostSteady = 40;

  std::int64_t changes_[kChanges] = {};
  std::int64_t fineNow_ = 0;
  std::int64_t nextSample_ = 0;
  std::int64_t drift_ = 0;
  std::uint32_t now_ = 0;
  std::uint32_t period_ = 0;
  std::uint32_t window_ = 0;
  unsigned changeCount_ = 0;
  unsigned steady_ = 0;
  std::uint8_t level_ = 0;
  bool followDrift_ = false;
  Out& out_;
};

}  // namespace quorvel
