#pragma once

#include <cmath>
#include <cstddef>

namespace quorvel {

// Clips the decimated audio ahead of the band-pass filter at a few times its
// recent RMS, so that a click (an ignition spark, a discriminator's click
// below FM threshold) reaches the filter no stronger than the signal: the
// filter then rings for a bit with it at the signal's level, instead of for
// several bits far above it. The tones and band noise lie below the bound
// nearly always (a tone's peak is 1.4 times its RMS, Gaussian noise beyond
// 3.5 times its RMS once in two thousand samples), and the comparator keeps
// only the crossings of the filtered signal, which a clipped tone keeps.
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

  // rate: the sample rate of the samples clipped, in Hz.
  void init(double rate) {
    rate_ = rate;
    meanSquare_ = 0.0f;
  }

  // Clips n samples in place.
  void process(float* samples, std::size_t n) {
    if (n == 0) return;
    const float bound = kBoundPerRms * std::sqrt(meanSquare_);
    float sum = 0.0f;
    if (bound > 0.0f) {
      // Selects without branches, so that the loop runs four or eight wide.
      for (std::size_t i = 0; i < n; ++i) {
        float v = samples[i];
        v = v > bound ? bound : v;
        v = v < -bound ? -bound : v;
        samples[i] = v;
        sum += v * v;
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) sum += samples[i] * samples[i];
    }
    const float blockMean = sum / static_cast<float>(n);
    const double share = static_cast<double>(n) / (kTimeConstantSeconds * rate_);
    const auto weight = static_cast<float>(share < 1.0 ? share : 1.0);
    meanSquare_ = meanSquare_ <= 0.0f ? blockMean : meanSquare_ + weight * (blockMean - meanSquare_);
  }

  float rms() const { return std::sqrt(meanSquare_); }

 private:
  double rate_ = 1.0;
  float meanSquare_ = 0.0f;
};

}  // namespace quorvel
