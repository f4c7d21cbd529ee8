#include "signal/afsk_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

// splitmix64: a fixed algorithm, so a seed gives the same signal with every
// standard library (the std distributions are not specified bit for bit).
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Box-Muller; 1 - uniform() lies in (0, 1], so the logarithm is finite.
  double gaussian() {
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  std::uint64_t state_;
};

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

AfskPhaseModel::AfskPhaseModel(const AfskTones& tones, std::vector<std::uint8_t> levels,
                               double bitSeconds, double startPhaseCycles)
    : tones_(tones), levels_(std::move(levels)), bitSeconds_(bitSeconds) {
  phaseAtBit_.reserve(levels_.size() + 1);
  double phase = startPhaseCycles;
  phaseAtBit_.push_back(phase);
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    phase += frequencyHz(i) * bitSeconds_;
    phaseAtBit_.push_back(phase);
  }
}

double AfskPhaseModel::frequencyHz(std::size_t bit) const {
  return levels_[bit] != 0 ? tones_.lowHz : tones_.highHz;
}

double AfskPhaseModel::phaseCycles(double t) const {
  if (levels_.empty() || t <= 0) return phaseAtBit_.front();
  if (t >= durationSeconds()) return phaseAtBit_.back();
  const auto bit = std::min(static_cast<std::size_t>(t / bitSeconds_), levels_.size() - 1);
  return phaseAtBit_[bit] + frequencyHz(bit) * (t - static_cast<double>(bit) * bitSeconds_);
}

std::vector<double> AfskPhaseModel::crossingSeconds() const {
  std::vector<double> out;
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    // Bit i owns the half-cycle marks k/2 in [phase at its start, phase at
    // its end): neighbouring bits share the boundary value, so every mark
    // belongs to exactly one bit.
    const double from = phaseAtBit_[i];
    const double to = phaseAtBit_[i + 1];
    const double start = static_cast<double>(i) * bitSeconds_;
    const double f = frequencyHz(i);
    for (double k = std::ceil(2.0 * from); k / 2.0 < to; k += 1.0) {
      out.push_back(start + (k / 2.0 - from) / f);
    }
  }
  return out;
}

AfskSignal::AfskSignal(const AfskTones& tones,
                       const std::vector<std::vector<std::uint8_t>>& bursts,
                       const AfskOptions& options) {
  const double bitSeconds = 1.0 / (tones.baud * (1.0 + options.bitRateErrorPercent / 100.0));
  double start = options.leadInSeconds;
  for (const auto& levels : bursts) {
    bursts_.emplace_back(tones, levels, bitSeconds, options.startPhaseCycles);
    starts_.push_back(start);
    start += bursts_.back().durationSeconds() + options.silenceSeconds;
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

std::vector<double> applyCaptureEffects(const std::vector<double>& ticks, const CaptureEffects& effects) {
  SplitMix random(effects.seed);
  std::vector<double> out;
  out.reserve(ticks.size());
  for (double t : ticks) {
    if (effects.jitterTicks > 0) t += effects.jitterTicks * random.gaussian();
    out.push_back(std::max(t, 0.0));
    if (effects.chatterProbability > 0 && random.uniform() < effects.chatterProbability) {
      // Pairs, so the squared signal ends where it would have without them.
      for (int j = 1; j <= 2 * effects.chatterPairs; ++j) {
        out.push_back(std::max(t, 0.0) + effects.chatterSpacingTicks * j);
      }
    }
  }
  // Jitter and chatter can move a transition past its neighbour; a capture's
  // time stamps are in order, and the set of transitions stays the same.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Tick> intervalsFromTransitionTicks(const std::vector<double>& ticks) {
  std::vector<Tick> out;
  out.reserve(ticks.size());
  // Differences of rounded absolute times: no rounding error accumulates.
  std::int64_t previous = 0;
  for (double t : ticks) {
    const std::int64_t now = std::max<std::int64_t>(std::llround(t), previous);
    out.push_back(static_cast<Tick>(std::min<std::int64_t>(now - previous, 32767)));
    previous = now;
  }
  return out;
}

std::vector<Tick> afskIntervals(const AfskTones& tones,
                                const std::vector<std::vector<std::uint8_t>>& bursts,
                                const AfskOptions& options, const CaptureEffects& effects) {
  const AfskSignal signal(tones, bursts, options);
  return intervalsFromTransitionTicks(applyCaptureEffects(signal.transitionTicks(), effects));
}
