#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/tick.h"
#include "dsp/band_pass_filter.h"
#include "dsp/crossing_timer.h"
#include "dsp/decimator.h"
#include "dsp/fir_design.h"

namespace quorvel {

// The shape of the low-pass in front of the baseband comparator, in bit
// rates: flat to passBauds, a raised-cosine roll-off edgeBauds wide above
// it, taps spanning lengthBits bits; and how far the envelope's one side
// follows the other when that one jumps (0: not at all; more follows a
// fast-wandering DC level, at some cost in noise).
struct BasebandShape {
  double passBauds;
  double edgeBauds;
  double lengthBits;
  double envelopeDrag = 0.0;
};

// The least input rate of the baseband comparator: four samples a bit at
// 9600 baud, so that the crossing search, which places a change between two
// samples, sees the shortest bit as more than one sample.
inline constexpr double kBasebandMinRate = 38400.0;

// The comparator for 9600-baud baseband (a receiver's discriminator audio,
// no tones): the samples decimated while the rate stays at or above
// kMinWorkRate (44.1 and 48 kHz to their halves, 96 kHz to a quarter), low-passed to the baud, levelled about the
// midpoint of their envelope, and the intervals between the sign changes of the result out, in ticks, as
// SoftwareComparator hands them on (differences of the rounded crossing times, saturated at 32767, each with its
// crossing's absolute time). The envelope's midpoint follows a DC offset and its slow wander, and the sign does not
// care for the level; which level is which does not matter to the chain after it. Several chains can run on one input,
// each with a low-pass of its own. Fixed storage; nothing is allocated after init.
//
// Next: void feedIntervals(const std::int64_t* ends, const Tick* intervals,
// std::size_t n), n >= 1.
template <typename Next, std::size_t kMaxChains = 1>
class BasebandComparator {
 public:
  static constexpr std::size_t kBlock = Decimator::kMaxBlock;
  static constexpr std::int64_t kMaxInterval = 32767;
  // Two samples a bit and more: the low-pass ends below half the rate, and
  // the crossings are placed as well as at twice the rate (noise sweeps).
  static constexpr double kMinWorkRate = 20000.0;

  // False when the rate is below kBasebandMinRate or above what the decimator
  // takes, or the chains are too many.
  bool init(double sampleRate, double baud, std::span<const BasebandShape> shapes, std::span<Next* const> sinks) {
    if (!(sampleRate >= kBasebandMinRate && sampleRate <= 192000.0)) return false;
    if (shapes.size() != sinks.size() || sinks.empty() || sinks.size() > kMaxChains) return false;
    inputRate_ = sampleRate;
    decimator_.init(sampleRate, kMinWorkRate);
    workRate_ = decimator_.outputRate();
    chainCount_ = sinks.size();
    for (std::size_t c = 0; c < chainCount_; ++c) {
      Chain& chain = chains_[c];
      chain.next = sinks[c];
      const BasebandShape& s = shapes[c];
      std::size_t taps = static_cast<std::size_t>(std::lround(s.lengthBits * workRate_ / baud)) | 1U;
      taps = std::min(taps, BandPassFilter::kMaxTaps);
      BandShape shape{};
      shape.passLowHz = -1.0;
      shape.passHighHz = s.passBauds * baud;
      shape.lowEdgeHz = 1.0;
      shape.highEdgeHz = s.edgeBauds * baud;
      shape.tiltReferenceHz = 0.05 * baud;
      designBandPass(shape, workRate_, std::span<float>(chain.taps.data(), taps));
      chain.filter.init(std::span<const float>(chain.taps.data(), taps));
      chain.delaySeconds = decimator_.delaySeconds() + static_cast<double>(taps / 2) / workRate_;
      chain.timer.init(workRate_, chain.delaySeconds, true);
      chain.lastTicks = 0;
      chain.peak = 0.0f;
      chain.valley = 0.0f;
      chain.drag = static_cast<float>(s.envelopeDrag);
    }
    // The envelope: a peak rises to a higher sample over some 8 bits and
    // sinks back over some 1000 (0.1 s), so that neither noise nor a run of
    // one level drags the midpoint far (faster ones lost frames on noise
    // sweeps).
    const double stepSeconds = static_cast<double>(kStep) / workRate_;
    attack_ = static_cast<float>(1.0 - std::exp(-baud * stepSeconds / 8.0));
    decay_ = static_cast<float>(1.0 - std::exp(-baud * stepSeconds / 1000.0));
    inputSamples_ = 0;
    return true;
  }

  void feedSamples(const float* samples, std::size_t n) {
    while (n > 0) {
      const std::size_t count = std::min(n, kBlock);
      for (std::size_t i = 0; i < count; ++i) {
        float v = samples[i];
        v = v > 1.0e6f ? 1.0e6f : (v < -1.0e6f ? -1.0e6f : v);
        block_[i] = v == v ? v : 0.0f;
      }
      processBlock(block_.data(), count);
      inputSamples_ += static_cast<std::int64_t>(count);
      samples += count;
      n -= count;
    }
  }
  void feedBoundedSamples(const float* samples, std::size_t n) { feedBlocks(samples, n); }
  void feedPcm16(const std::int16_t* samples, std::size_t n) { feedBlocks(samples, n); }

  // The input has ended: silence through the filters, so that the last of
  // the signal comes out, then a last interval up to the end. The silence
  // levels out to the envelope's midpoint, which a sign change needs no
  // more: the chains see it as one level.
  void finish() {
    double longest = 0.0;
    for (std::size_t c = 0; c < chainCount_; ++c) longest = std::max(longest, chains_[c].delaySeconds);
    auto remaining = static_cast<std::int64_t>((longest + 4.0 / workRate_) * inputRate_) + 1;
    block_.fill(0.0f);
    while (remaining > 0) {
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kBlock));
      processBlock(block_.data(), count);
      remaining -= static_cast<std::int64_t>(count);
    }
    const std::int64_t end = positionTicks();
    for (std::size_t c = 0; c < chainCount_; ++c) {
      times_[0] = end;
      emit(chains_[c], 1);
    }
  }

  std::int64_t positionTicks() const {
    return static_cast<std::int64_t>(static_cast<double>(inputSamples_) * static_cast<double>(kTickRate) / inputRate_ +
                                     0.5);
  }
  std::int64_t crossingTicks(std::size_t chain) const { return chains_[chain].lastTicks; }
  std::size_t chainCount() const { return chainCount_; }
  double workRate() const { return workRate_; }

 private:
  struct Chain {
    Next* next = nullptr;
    std::array<float, BandPassFilter::kMaxTaps> taps{};
    BandPassFilter filter;
    CrossingTimer timer;
    double delaySeconds = 0.0;
    std::int64_t lastTicks = 0;
    float peak = 0.0f;
    float valley = 0.0f;
    float drag = 0.0f;
  };
  // Chains take turns over stretches this long (at the work rate), so that
  // their frames reach the merger in about the order of time.
  static constexpr std::size_t kTurn = CrossingTimer::kPadding;
  // Samples to a step of the envelope.
  static constexpr std::size_t kStep = 4;

  template <typename Sample>
  void feedBlocks(const Sample* samples, std::size_t n) {
    while (n > 0) {
      const std::size_t count = std::min(n, kBlock);
      processBlock(samples, count);
      inputSamples_ += static_cast<std::int64_t>(count);
      samples += count;
      n -= count;
    }
  }

  template <typename Sample>
  void processBlock(const Sample* samples, std::size_t count) {
    const std::size_t work = decimator_.processWithRoom(samples, count, decimated_.data());
    for (std::size_t start = 0; start < work; start += kTurn) {
      const std::size_t m = std::min(kTurn, work - start);
      for (std::size_t c = 0; c < chainCount_; ++c) {
        Chain& chain = chains_[c];
        float* in = chain.timer.input();
        chain.filter.process(decimated_.data() + start, m, in);
        level(chain, in, m);
        emit(chain, chain.timer.scanInput(m, times_.data()));
      }
    }
  }

  // The samples about the midpoint of the envelope: a peak and a valley
  // that jump toward the highest and lowest of every kStep samples beyond
  // them and creep back, the one dragged along by the other's jump as far
  // as the chain's drag says; the midpoint is taken out of those samples.
  // A step is under a bit, and the midpoint moves by a small part of the
  // envelope from one step to the next, so the steps are none of the
  // signal's (and cost a quarter of a recursion per sample).
  void level(Chain& chain, float* in, std::size_t m) const {
    float peak = chain.peak;
    float valley = chain.valley;
    const float attack = attack_;
    const float decay = decay_;
    const float drag = chain.drag;
    for (std::size_t i = 0; i < m; i += kStep) {
      const std::size_t n = std::min(kStep, m - i);
      float high = in[i];
      float low = in[i];
      for (std::size_t k = 1; k < n; ++k) {
        high = std::max(high, in[i + k]);
        low = std::min(low, in[i + k]);
      }
      const float above = high - peak;
      const float below = low - valley;
      const float up = attack * std::max(above, 0.0f);
      const float down = attack * std::min(below, 0.0f);
      peak += up + drag * down + decay * std::min(above, 0.0f);
      valley += down + drag * up + decay * std::max(below, 0.0f);
      const float mid = 0.5f * (peak + valley);
      for (std::size_t k = 0; k < n; ++k) in[i + k] -= mid;
    }
    chain.peak = peak;
    chain.valley = valley;
  }

  // The crossings found into intervals for the chain's sink; one the
  // filters place before the start of the input is dropped (the times
  // never fall).
  void emit(Chain& chain, std::size_t found) {
    std::int64_t last = chain.lastTicks;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < found; ++i) {
      const std::int64_t ticks = times_[i];
      if (ticks < last) continue;
      times_[kept] = ticks;
      intervals_[kept] = static_cast<Tick>(std::min(ticks - last, kMaxInterval));
      ++kept;
      last = ticks;
    }
    chain.lastTicks = last;
    if (kept > 0) chain.next->feedIntervals(times_.data(), intervals_.data(), kept);
  }

  Decimator decimator_;
  std::array<Chain, kMaxChains> chains_{};
  std::size_t chainCount_ = 1;
  double inputRate_ = 48000.0;
  double workRate_ = 48000.0;
  float attack_ = 0.0f;
  float decay_ = 0.0f;
  std::int64_t inputSamples_ = 0;
  std::array<float, kBlock> block_{};
  std::array<float, kBlock + Decimator::kGroup> decimated_{};
  std::array<std::int64_t, kTurn> times_{};
  std::array<Tick, kTurn> intervals_{};
};

}  // namespace quorvel
