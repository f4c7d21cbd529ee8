#pragma once

// Continuous-phase FSK test signal, and the transitions a comparator on it
// would deliver. This is test equipment, not the receive path: it may
// allocate and use floating point freely.
//
// Polarity: line level 1 is sent as the mode's lower tone (600, 1300 or
// 1200 Hz), line level 0 as its upper tone (800, 2100 or 2200 Hz). The
// receiver NRZI-decodes, so only changes of level matter.
//
// The phase model is shared with the audio generator: a burst's tone phase
// in cycles is a continuous, piecewise-linear function of time, and the
// squared signal is the sign of sin(2 pi phase). Its transitions are where
// the phase passes a multiple of one half, solved exactly per bit.

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "core/tick.h"

namespace quorvel {

struct AfskTones {
  double lowHz;   // line level 1
  double highHz;  // line level 0
  double baud;
  // The tone of a line level.
  double hz(std::uint8_t level) const { return level != 0 ? lowHz : highHz; }
};

// The tones of a packet type of the menu (1, 2 or 3); nothing for another.
std::optional<AfskTones> afskTonesForMode(int modeNumber);

struct AfskOptions {
  // Bit rate off nominal, in percent; positive sends faster.
  double bitRateErrorPercent = 0;
  // Tone phase at the start of every burst, in cycles (0..1).
  double startPhaseCycles = 0;
  // Silence from the start of the stream to the first burst, in seconds.
  double leadInSeconds = 0;
  // Silence between two bursts, in seconds.
  double silenceSeconds = 0;
};

// The length of one bit: the mode's baud rate with the bit-rate error.
double afskBitSeconds(const AfskTones& tones, const AfskOptions& options);

// The transitions within bit `bit` of a burst, sent at hz, whose phase runs
// from `from` to `to` cycles: out(seconds from the burst's start) for each.
// The bit owns the half-cycle marks k/2 in [from, to): neighbouring bits
// share the boundary value, so every mark belongs to exactly one bit.
template <typename Out>
void forEachBitCrossing(std::size_t bit, double bitSeconds, double hz, double from, double to, Out out) {
  const double start = static_cast<double>(bit) * bitSeconds;
  for (double k = std::ceil(2.0 * from); k / 2.0 < to; k += 1.0) out(start + (k / 2.0 - from) / hz);
}

// The tone phase of one burst of line levels, as a function of the time
// since the burst began.
class AfskPhaseModel {
 public:
  AfskPhaseModel(const AfskTones& tones, std::vector<std::uint8_t> levels, double bitSeconds, double startPhaseCycles);

  double bitSeconds() const { return bitSeconds_; }
  double durationSeconds() const { return bitSeconds_ * static_cast<double>(levels_.size()); }
  std::size_t bitCount() const { return levels_.size(); }
  double frequencyHz(std::size_t bit) const;
  // Phase in cycles, unwrapped; t in seconds from the burst's start, clamped
  // to the burst.
  double phaseCycles(double t) const;
  // Times (seconds from the burst's start) where the phase passes a multiple
  // of one half, in order. A crossing exactly at the burst's start counts.
  std::vector<double> crossingSeconds() const;

 private:
  AfskTones tones_;
  std::vector<std::uint8_t> levels_;
  double bitSeconds_;
  std::vector<double> phaseAtBit_;  // phase at the start of each bit, and at the end
};

// The bursts' start times of a transmission: the first after the
// lead-in, each next one after the burst before and the silence.
class BurstStarts {
 public:
  BurstStarts(double bitSeconds, const AfskOptions& options)
      : bitSeconds_(bitSeconds), silenceSeconds_(options.silenceSeconds), start_(options.leadInSeconds) {}
  // The start, in seconds, of a burst that follows bitsBefore bits of the
  // one before it (ignored for the first).
  double next(std::size_t bitsBefore) {
    if (begun_) start_ += bitSeconds_ * static_cast<double>(bitsBefore) + silenceSeconds_;
    begun_ = true;
    return start_;
  }

 private:
  double bitSeconds_;
  double silenceSeconds_;
  double start_;
  bool begun_ = false;
};

// A transmission: bursts of line levels with silence before and between
// them.
class AfskSignal {
 public:
  AfskSignal(const AfskTones& tones, const std::vector<std::vector<std::uint8_t>>& bursts, const AfskOptions& options);

  std::size_t burstCount() const { return bursts_.size(); }
  const AfskPhaseModel& burst(std::size_t i) const { return bursts_[i]; }
  double burstStartSeconds(std::size_t i) const { return starts_[i]; }
  double durationSeconds() const;
  // Transition times in ticks from the start of the stream, in order.
  std::vector<double> transitionTicks() const;

 private:
  std::vector<AfskPhaseModel> bursts_;
  std::vector<double> starts_;
};

// What the capture adds to the ideal transitions.
struct CaptureEffects {
  // Standard deviation of Gaussian jitter on every transition, in ticks.
  double jitterTicks = 0;
  // Chance, per transition, that the comparator chatters right after it:
  // chatterPairs extra pairs of transitions, chatterSpacingTicks apart.
  double chatterProbability = 0;
  int chatterPairs = 1;
  double chatterSpacingTicks = 3;
  std::uint64_t seed = 1;
};

// The capture effects one transition at a time, for a transmission of any
// length: push() the ideal times in order, pop() the results in order as soon
// as no later transition can come before them, all of them after finish().
// Deterministic for the seed: one random draw after another, per transition.
class CaptureEffectsStream {
 public:
  explicit CaptureEffectsStream(const CaptureEffects& effects);
  void push(double idealTick);
  void finish();
  bool pop(double& tick);

 private:
  CaptureEffects effects_;
  std::uint64_t random_;  // splitmix64 state
  double reach_;          // how far before its ideal time a transition can land
  double floor_ = 0;      // no transition still to come can land before this
  bool finished_ = false;
  // Jitter and chatter can move a transition past its neighbour; a capture's
  // time stamps are in order, and the set of transitions stays the same.
  std::priority_queue<double, std::vector<double>, std::greater<>> waiting_;
};

// Applies the effects to ticks in order (deterministic for the seed) and
// keeps the times in order, as a capture's time stamps are.
std::vector<double> applyCaptureEffects(const std::vector<double>& ticks, const CaptureEffects& effects);

// Intervals as the capture delivers them: differences of rounded absolute
// times, the first one from the start of the stream, saturated at 32767.
class IntervalClock {
 public:
  Tick next(double tick);

 private:
  std::int64_t previous_ = 0;
};
std::vector<Tick> intervalsFromTransitionTicks(const std::vector<double>& ticks);

// The whole road: levels to intervals.
std::vector<Tick> afskIntervals(const AfskTones& tones, const std::vector<std::vector<std::uint8_t>>& bursts,
                                const AfskOptions& options, const CaptureEffects& effects);

}  // namespace quorvel
