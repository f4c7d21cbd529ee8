/*
 * Turns bursts of line levels into the tick intervals that a comparator on their tone would give.
 * Each burst's phase is summed bit by bit, its half-cycle marks are solved for their times, and
 * the burst's start is added before the change to ticks. Jitter and chatter then go through a
 * queue that restores time order, and a clock rounds the times and takes differences. The effects
 * need the ideal times in ascending order and a finish() call to release the last ones.
 */
#include "signal/afsk_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace quorvel {

namespace {

// splitmix64: a fixed algorithm, so a seed gives the same signal with every
// standard library (the std distributions are not specified bit for bit).
std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
// [0, 1) with 53 random bits.
double uniform(std::uint64_t& state) { return static_cast<double>(nextRandom(state) >> 11) * 0x1.0p-53; }
// Box-Muller; 1 - uniform() lies in (0, 1], so the logarithm is finite.
double gaussian(std::uint64_t& state) {
  // Only the cosine half of the pair is used, so a call costs two draws and keeps nothing but the
  // state.
  const double u1 = 1.0 - uniform(state);
  const double u2 = uniform(state);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}
// The largest |gaussian()|: u1 is at least 2^-53, so sqrt(106 ln 2) = 8.57.
constexpr double kGaussianReach = 8.6;

}  // namespace

std::optional<AfskTones> afskTonesForMode(int modeNumber) {
  switch (modeNumber) {
    case 1:
      return AfskTones{600.0, 800.0, 300.0};
    case 2:
      return AfskTones{1300.0, 2100.0, 1200.0};
    case 3:
      return AfskTones{1200.0, 2200.0, 1200.0};
    default:
      return std::nullopt;
  }
}

// At 1200 baud an error of +1 percent gives 1/1212 s, about 825 us instead of 833. The error must
// stay above -100 percent.
double afskBitSeconds(const AfskTones& tones, const AfskOptions& options) {
  return 1.0 / (tones.baud * (1.0 + options.bitRateErrorPercent / 100.0));
}

// phaseAtBit_ gets one entry more than there are levels, so its front and back exist even for an
// empty burst. At 1200 baud a 1200 Hz bit adds 1 cycle and a 2200 Hz bit 1.833.
AfskPhaseModel::AfskPhaseModel(const AfskTones& tones, std::vector<std::uint8_t> levels, double bitSeconds,
                               double startPhaseCycles)
    : tones_(tones), levels_(std::move(levels)), bitSeconds_(bitSeconds) {
  phaseAtBit_.reserve(levels_.size() + 1);
  double phase = startPhaseCycles;
  phaseAtBit_.push_back(phase);
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    phase += frequencyHz(i) * bitSeconds_;
    phaseAtBit_.push_back(phase);
  }
}

double AfskPhaseModel::frequencyHz(std::size_t bit) const { return tones_.hz(levels_[bit]); }

double AfskPhaseModel::phaseCycles(double t) const {
  if (levels_.empty() || t <= 0) return phaseAtBit_.front();
  if (t >= durationSeconds()) return phaseAtBit_.back();
  // For t just below the end the division can round up to the bit count; the limit keeps the index
  // on the last bit.
  const auto bit = std::min(static_cast<std::size_t>(t / bitSeconds_), levels_.size() - 1);
  return phaseAtBit_[bit] + frequencyHz(bit) * (t - static_cast<double>(bit) * bitSeconds_);
}

std::vector<double> AfskPhaseModel::crossingSeconds() const {
  std::vector<double> out;
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    // Neighbouring bits get the identical stored boundary value, so rounding can neither lose nor
    // double a mark. A 1200 Hz bit from phase 0 to 1 reports 0 and 1/2400 s; the mark at 1 falls
    // to the next bit.
    forEachBitCrossing(i, bitSeconds_, frequencyHz(i), phaseAtBit_[i], phaseAtBit_[i + 1],
                       [&](double t) { out.push_back(t); });
  }
  return out;
}

AfskSignal::AfskSignal(const AfskTones& tones, const std::vector<std::vector<std::uint8_t>>& bursts,
                       const AfskOptions& options) {
  const double bitSeconds = afskBitSeconds(tones, options);
  BurstStarts starts(bitSeconds, options);
  std::size_t bitsBefore = 0;
  for (const auto& levels : bursts) {
    starts_.push_back(starts.next(bitsBefore));
    bursts_.emplace_back(tones, levels, bitSeconds, options.startPhaseCycles);
    bitsBefore = levels.size();
  }
}

double AfskSignal::durationSeconds() const {
  if (bursts_.empty()) return 0;
  return starts_.back() + bursts_.back().durationSeconds();
}

std::vector<double> AfskSignal::transitionTicks() const {
  std::vector<double> out;
  for (std::size_t b = 0; b < bursts_.size(); ++b) {
    for (double t : bursts_[b].crossingSeconds()) {
      out.push_back((starts_[b] + t) * static_cast<double>(kTickRate));
    }
  }
  return out;
}

CaptureEffectsStream::CaptureEffectsStream(const CaptureEffects& effects)
    // One tick more for the rounding of times of up to 2^40 ticks (ten days).
    : effects_(effects), random_(effects.seed), reach_(effects.jitterTicks * kGaussianReach + 1.0) {}

void CaptureEffectsStream::push(double idealTick) {
  // The jitter draws come before the chatter draw, and an effect that is off draws nothing, so
  // turning jitter on also changes which transitions chatter for a given seed.
  double t = idealTick;
  if (effects_.jitterTicks > 0) t += effects_.jitterTicks * gaussian(random_);
  waiting_.push(std::max(t, 0.0));
  if (effects_.chatterProbability > 0 && uniform(random_) < effects_.chatterProbability) {
    // Pairs, so the squared signal ends where it would have without them.
    for (int j = 1; j <= 2 * effects_.chatterPairs; ++j) {
      // With one pair and a spacing of 3, a transition at 100 is followed by 103 and 106.
      waiting_.push(std::max(t, 0.0) + effects_.chatterSpacingTicks * j);
    }
  }
  // Later ideal times are no earlier, jitter moves them back by less than
  // reach_ and chatter only comes after its transition.
  floor_ = idealTick - reach_;
}

void CaptureEffectsStream::finish() { finished_ = true; }

bool CaptureEffectsStream::pop(double& tick) {
  // Before finish(), a time equal to the floor still waits. On false, tick is left as it was.
  if (waiting_.empty() || (!finished_ && waiting_.top() >= floor_)) return false;
  tick = waiting_.top();
  waiting_.pop();
  return true;
}

std::vector<double> applyCaptureEffects(const std::vector<double>& ticks, const CaptureEffects& effects) {
  CaptureEffectsStream stream(effects);
  std::vector<double> out;
  out.reserve(ticks.size());
  for (double t : ticks) stream.push(t);
  stream.finish();
  for (double t = 0; stream.pop(t);) out.push_back(t);
  return out;
}

Tick IntervalClock::next(double tick) {
  // Differences of rounded absolute times: no rounding error accumulates.
  const std::int64_t now = std::max<std::int64_t>(std::llround(tick), previous_);
  const auto interval = static_cast<Tick>(std::min<std::int64_t>(now - previous_, 32767));
  // Keeps the true time, not the capped one: after a step from 10000 to 50000 is cut to 32767, a
  // transition at 50100 still gives 100.
  previous_ = now;
  return interval;
}

std::vector<Tick> intervalsFromTransitionTicks(const std::vector<double>& ticks) {
  std::vector<Tick> out;
  out.reserve(ticks.size());
  IntervalClock clock;
  for (double t : ticks) out.push_back(clock.next(t));
  return out;
}

std::vector<Tick> afskIntervals(const AfskTones& tones, const std::vector<std::vector<std::uint8_t>>& bursts,
                                const AfskOptions& options, const CaptureEffects& effects) {
  const AfskSignal signal(tones, bursts, options);
  return intervalsFromTransitionTicks(applyCaptureEffects(signal.transitionTicks(), effects));
}

}  // namespace quorvel
