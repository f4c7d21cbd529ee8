#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "dsp/simd_float.h"

namespace quorvel {

// Clips the decimated audio ahead of the band-pass filter at a few times its
// recent RMS, so that a click (an ignition spark, a discriminator's click
// below FM threshold) reaches the filter no stronger than the signal: the
// filter then rings for a bit with it at the signal's level, instead of for
// several bits far above it. The tones and band noise lie below the bound
// nearly always (a tone's peak is 1.4 times its RMS, Gaussian noise beyond
// 3.5 times its RMS once in two thousand samples, where clipping it costs
// nothing), and the comparator keeps only the crossings of the filtered
// signal, which a clipped tone keeps. (Blanking the click instead, the
// samples set to 0, saves more frames among clicks, but on de- or
// pre-emphasised audio, whose noise steps far and slowly, it blanks the
// tones too: measured, it lost most frames at 8 dB there.)
//
// The level is the mean square of the clipped samples, followed block by
// block with a time constant of kTimeConstantSeconds, so a click counts in
// it no more than the bound; after silence (a level of 0) the first block
// with signal sets the level without being clipped. A signal that comes up
// from quiet noise is clipped for a few blocks, hard at first: its crossings
// stay where they are.
class ImpulseClipper {
 public:
  static constexpr float kBoundPerRms = 3.5f;
  static constexpr double kTimeConstantSeconds = 0.05;
  // Where samples beyond kBoundPerRms come far more often than Gaussian
  // noise puts them there (once in 2150): beyond kImpulsive times that,
  // followed over kRateSeconds, the bound comes down to
  // kImpulsiveBoundPerRms, and goes back up once they are fewer than half
  // as many. That is so where clicks come thick (a discriminator below FM
  // threshold, sparks), and for a while after a burst comes up out of
  // noise (the level follows it only over some blocks), where the lower
  // bound costs nothing; noise alone, of any colour, keeps the high bound,
  // and must: a low one clips de-emphasised audio's slow, large noise
  // swings and the tones on them. Measured (bench/impairments.md): clicks
  // at 2 and 10 a second and FM at 8 dB CNR gain 5 to 10 frames in 100,
  // the rest within the noise of 100 frames. (At eight times the rate, a
  // few frames of de-emphasised audio were lost; counted against each
  // block's own level instead, the gains went too.)
  static constexpr float kImpulsiveBoundPerRms = 2.0f;
  static constexpr double kGaussianBeyond = 1.0 / 2150.0;
  static constexpr double kImpulsive = 12;
  static constexpr double kRateSeconds = 0.5;
  // While impulsive, where the audio is the tones with little noise (FM
  // above its threshold between its clicks), the bound comes down further,
  // to kDeepBoundPerRms: that clips the tones' own peaks (1.41 times their
  // RMS), which costs their crossings nothing, and takes the clicks down to
  // the tones' level. Told apart by the share of samples beyond
  // kSpreadPerRms: Gaussian noise puts 4.6% there, the tones at 8 dB SNR
  // some 2.4%, FM at 8 dB CNR between its clicks some 0.7%; beyond
  // kLittleNoiseShare, followed as beyondRate_ is but only over blocks that
  // stay within kSteady of the level (a burst rising out of noise or
  // falling back into it is no measure of its noise), the bound stays at
  // kImpulsiveBoundPerRms. Measured (bench/impairments.md): FM at 8 dB CNR
  // 51 to 64 frames in 100; the decode-rate sweeps, which hold no clicks,
  // unchanged frame for frame. Where noise is heavy the deep bound costs
  // frames as a hard limiter does.
  static constexpr float kDeepBoundPerRms = 1.2f;
  static constexpr float kSpreadPerRms = 2.0f;
  static constexpr double kLittleNoiseShare = 0.016;
  static constexpr double kGaussianSpread = 0.0455;  // beyond twice its RMS
  static constexpr double kSteady = 2.0;

  // rate: the sample rate of the samples clipped, in Hz.
  void init(double rate) {
    rate_ = rate;
    meanSquare_ = 0.0f;
    beyondRate_ = 0.0;
    impulsive_ = false;
    // Until measured, the audio counts as noise.
    spreadRate_ = kGaussianSpread;
  }

  // Clips n samples in place. One pass measures the block (its sum of
  // squares, its largest magnitude and how many lie beyond kSpreadPerRms);
  // only a block that holds a sample beyond the bound, which signal and
  // noise alone seldom do, is clipped and measured again.
  void process(float* samples, std::size_t n) {
    if (n == 0) return;
    const Measure m = measure(samples, n, spreadBound());
    float bound = 0.0f;
    float detect = 0.0f;
    std::size_t beyond = 0;
    float sum = m.sumSquares;
    if (clipsTo(m, bound, detect)) sum = clip(samples, n, bound, detect, beyond);
    passed(m, sum, beyond, n);
  }

  // What measure() takes of a block: its sum of squares, its largest
  // magnitude, and how many samples lie beyond spreadBound().
  struct Measure {
    float sumSquares;
    float largest;
    std::size_t spread;  // samples beyond the spread bound
  };
  // process() in steps, for a caller that measures and clips the samples
  // itself (the same sums in the same order): the spread bound the next
  // block is measured against; with its measure m, true when it is to be
  // clipped to +-bound, and the samples beyond +-detect counted; then
  // passed() with m, the sum of squares of what is left (m's when nothing
  // is clipped), the count, and the block's length n > 0.
  float spreadBound() const { return kSpreadPerRms * std::sqrt(meanSquare_); }
  bool clipsTo(const Measure& m, float& bound, float& detect) const {
    const float rms = std::sqrt(meanSquare_);
    detect = kBoundPerRms * rms;
    const bool deep = impulsive_ && spreadRate_ < kLittleNoiseShare;
    bound = deep ? kDeepBoundPerRms * rms : impulsive_ ? kImpulsiveBoundPerRms * rms : detect;
    // A bound of 0 (no level yet) clips nothing.
    return detect > 0.0f && m.largest > bound;
  }
  void passed(const Measure& m, float sum, std::size_t beyond, std::size_t n) {
    const double rateShare = static_cast<double>(n) / (kRateSeconds * rate_);
    const double rateWeight = rateShare < 1.0 ? rateShare : 1.0;
    const auto count = static_cast<double>(n);
    beyondRate_ += rateWeight * (static_cast<double>(beyond) / count - beyondRate_);
    impulsive_ = beyondRate_ > kGaussianBeyond * kImpulsive * (impulsive_ ? 0.5 : 1.0);
    // Not from a level of 0.
    if (meanSquare_ > 0.0f) {
      const double steady = static_cast<double>(m.sumSquares) / count / static_cast<double>(meanSquare_);
      if (steady < kSteady && steady > 1.0 / kSteady)
        spreadRate_ += rateWeight * (static_cast<double>(m.spread) / count - spreadRate_);
    }
    const float blockMean = sum / static_cast<float>(n);
    const double share = static_cast<double>(n) / (kTimeConstantSeconds * rate_);
    const auto weight = static_cast<float>(share < 1.0 ? share : 1.0);
    meanSquare_ = meanSquare_ <= 0.0f ? blockMean : meanSquare_ + weight * (blockMean - meanSquare_);
  }

  float rms() const { return std::sqrt(meanSquare_); }

 private:
  // Four at a time in four lanes each, then one by one.
  Measure measure(const float* samples, std::size_t n, float spreadBound) const {
    return measureFour(samples, n, spreadBound);
  }
  static Measure measureFour(const float* samples, std::size_t n, float spreadBound) {
    Float4 sums = {0.0f, 0.0f, 0.0f, 0.0f};
    Float4 most = sums;
    const Float4 wide = {spreadBound, spreadBound, spreadBound, spreadBound};
    Int4 spread = {0, 0, 0, 0};
    // The magnitude: the sign bit cleared.
    const Int4 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const Float4 v = loadFloat4(samples + i);
      sums += v * v;
      const auto a = std::bit_cast<Float4>(std::bit_cast<Int4>(v) & magnitude);
      most = a > most ? a : most;
      spread -= a > wide;  // -1 in each lane beyond
    }
    float sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    float largest = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
    auto beyond = static_cast<std::size_t>((spread[0] + spread[1]) + (spread[2] + spread[3]));
    for (; i < n; ++i) {
      sum += samples[i] * samples[i];
      largest = std::max(largest, std::fabs(samples[i]));
      beyond += std::fabs(samples[i]) > spreadBound ? 1 : 0;
    }
    return {sum, largest, beyond};
  }

  // Clips to +-bound; the sum of squares of what is left, and in beyond
  // how many samples lay beyond +-detect.
  static float clip(float* samples, std::size_t n, float bound, float detect, std::size_t& beyond) {
    // Four at a time, then one by one.
    const Float4 high = {bound, bound, bound, bound};
    const Float4 far = {detect, detect, detect, detect};
    const Int4 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    Float4 sums = {0.0f, 0.0f, 0.0f, 0.0f};
    Int4 counts = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      Float4 v = loadFloat4(samples + i);
      const auto a = std::bit_cast<Float4>(std::bit_cast<Int4>(v) & magnitude);
      counts -= a > far;  // -1 in each lane beyond
      v = v > high ? high : v;
      v = v < -high ? -high : v;
      storeFloat4(samples + i, v);
      sums += v * v;
    }
    float sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    beyond = static_cast<std::size_t>((counts[0] + counts[1]) + (counts[2] + counts[3]));
    for (; i < n; ++i) {
      beyond += std::fabs(samples[i]) > detect ? 1 : 0;
      const float v = std::clamp(samples[i], -bound, bound);
      samples[i] = v;
      sum += v * v;
    }
    return sum;
  }

  double rate_ = 1.0;
  float meanSquare_ = 0.0f;
  double beyondRate_ = 0.0;  // of samples beyond kBoundPerRms, followed
  bool impulsive_ = false;
  double spreadRate_ = kGaussianSpread;  // of samples beyond kSpreadPerRms in steady blocks, followed
};

}  // namespace quorvel
