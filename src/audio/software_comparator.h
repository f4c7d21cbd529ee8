#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/band_pass_filter.h"
#include "audio/crossing_timer.h"
#include "audio/decimator.h"
#include "audio/front_end_plan.h"
#include "run/tick.h"

// One comparator after the decimator: band-pass, sign, crossing times, and
// the intervals between them as the serial capture would deliver them.
// Several chains can share one Decimator, each with its own equalisation.
template <typename Next>  // Next: void feedInterval(Tick interval)
class ComparatorChain {
 public:
  static constexpr std::int64_t kMaxInterval = 32767;

  explicit ComparatorChain(Next& next) : next_(next) {}

  // decimatorDelaySeconds: the delay of the shared stages in front.
  void init(const FrontEndPlan& plan, double decimatorDelaySeconds) {
    filter_.init({plan.taps.data(), plan.tapCount});
    timer_.init(plan.workRate, decimatorDelaySeconds + plan.filterDelaySeconds, plan.tapCount > 1);
    lastTicks_ = 0;
  }

  // n <= BandPassFilter::kMaxBlock samples at the plan's work rate.
  void feedWork(const float* samples, std::size_t n) {
    filter_.process(samples, n, filtered_.data());
    const std::size_t count = timer_.scan(filtered_.data(), n, times_.data());
    for (std::size_t i = 0; i < count; ++i) emit(times_[i]);
  }

  // The end of the input: a last transition there, so that the receiver
  // works off the time since the last crossing like any other interval.
  void emitEnd(std::int64_t endTicks) { emit(endTicks); }

  std::int64_t positionTicks() const { return timer_.positionTicks(); }
  std::int64_t lastCrossingTicks() const { return lastTicks_; }

 private:
  void emit(std::int64_t ticks) {
    // A crossing the filters place before the start of the input is one a
    // capture started at time 0 would not have seen.
    if (ticks < lastTicks_) return;
    // Differences of rounded absolute times: no rounding error adds up.
    const std::int64_t interval = std::min(ticks - lastTicks_, kMaxInterval);
    lastTicks_ = ticks;
    next_.feedInterval(static_cast<Tick>(interval));
  }

  Next& next_;
  BandPassFilter filter_;
  CrossingTimer timer_;
  std::array<float, BandPassFilter::kMaxBlock> filtered_{};
  std::array<std::int64_t, CrossingTimer::kMaxBlock> times_{};
  std::int64_t lastTicks_ = 0;
};

// Makes samples finite and bounded before any arithmetic: a NaN or an
// infinity from a broken file becomes silence, a huge value the bound, so no
// filter sum can overflow.
inline float boundedSample(float v) {
  constexpr float kBound = 1.0e6f;
  if (!(v >= -kBound)) return v < -kBound ? -kBound : 0.0f;
  return v > kBound ? kBound : v;
}

// The whole software comparator for one chain: audio samples at the input's
// rate in, intervals in ticks out. Fixed storage, the same work for every
// block, no allocation after init.
template <typename Next>  // Next: void feedInterval(Tick interval)
class SoftwareComparator {
 public:
  static constexpr std::size_t kBlock = Decimator::kMaxBlock;

  explicit SoftwareComparator(Next& next) : chain_(next) {}

  // False when the sample rate is not supported.
  bool init(const ToneBand& band, double sampleRate, const ComparatorSettings& settings) {
    if (!planFrontEnd(band, sampleRate, settings, plan_)) return false;
    decimator_.init(plan_.inputRate, plan_.decimatorMinRate);
    chain_.init(plan_, decimator_.delaySeconds());
    inputSamples_ = 0;
    return true;
  }

  void feedSamples(const float* samples, std::size_t n) {
    while (n > 0) {
      const std::size_t count = std::min(n, kBlock);
      for (std::size_t i = 0; i < count; ++i) block_[i] = boundedSample(samples[i]);
      const std::size_t work = decimator_.process(block_.data(), count, work_.data());
      chain_.feedWork(work_.data(), work);
      inputSamples_ += static_cast<std::int64_t>(count);
      samples += count;
      n -= count;
    }
  }

  // The input has ended: pushes silence through the filters so that the
  // last of the signal comes out, then a last interval up to the end.
  void finish() {
    const double delay = decimator_.delaySeconds() + plan_.filterDelaySeconds;
    // The crossing search looks two samples ahead at the work rate.
    const double flushSeconds = delay + 3.0 / plan_.workRate;
    auto remaining = static_cast<std::int64_t>(flushSeconds * plan_.inputRate) + 1;
    const std::int64_t endSamples = inputSamples_;
    block_.fill(0.0f);
    while (remaining > 0) {
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kBlock));
      const std::size_t work = decimator_.process(block_.data(), count, work_.data());
      chain_.feedWork(work_.data(), work);
      remaining -= static_cast<std::int64_t>(count);
    }
    chain_.emitEnd(ticksAt(endSamples));
  }

  // The position of the input in ticks: the samples fed so far.
  std::int64_t positionTicks() const { return ticksAt(inputSamples_); }
  const FrontEndPlan& plan() const { return plan_; }

 private:
  std::int64_t ticksAt(std::int64_t samples) const {
    return static_cast<std::int64_t>(static_cast<double>(samples) *
                                         static_cast<double>(kTickRate) / plan_.inputRate +
                                     0.5);
  }

  ComparatorChain<Next> chain_;
  FrontEndPlan plan_;
  Decimator decimator_;
  std::array<float, kBlock> block_{};
  std::array<float, kBlock> work_{};
  std::int64_t inputSamples_ = 0;
};
