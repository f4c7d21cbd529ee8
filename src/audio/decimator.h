#pragma once

#include <array>
#include <cstddef>

// Lowers the sample rate by powers of two, as early as the rate allows, so
// that the band-pass filter and the crossing search run at a rate a few times
// the highest tone instead of at the sound card's rate. Each stage is a short
// half-band low-pass that keeps every second output. The band of interest
// ends below a third of the output rate; 27 taps pass it within 0.01 dB and
// stop the band that would alias onto it by 70 dB.
class Decimator {
 public:
  static constexpr std::size_t kMaxBlock = 4096;  // samples per process() call
  static constexpr int kMaxStages = 5;            // 192 kHz down to 6 kHz
  static constexpr std::size_t kHalfBandTaps = 27;
  static constexpr std::size_t kChunk = 256;  // outputs computed together

  // Halves the rate while the result stays at or above minRate.
  void init(double inputRate, double minRate);
  // Forgets the history; the rate plan stays.
  void reset();

  // Consumes n <= kMaxBlock samples and writes the decimated ones to out
  // (at most n / 2^stages + 1 of them); returns their count.
  std::size_t process(const float* in, std::size_t n, float* out);

  double outputRate() const { return outputRate_; }
  int stages() const { return stageCount_; }
  // The delay of the chain of stages, in seconds: constant at every frequency.
  double delaySeconds() const { return delaySeconds_; }

 private:
  struct Stage {
    // History (taps - 1 samples) followed by the samples not yet consumed.
    std::array<float, kHalfBandTaps - 1 + kMaxBlock> buffer;
    std::size_t fill;
    // The buffer's even and odd samples, apart, with room for the last
    // chunk's loops to run their full length.
    std::array<float, (kHalfBandTaps + kMaxBlock) / 2 + kChunk> even;
    std::array<float, (kHalfBandTaps + kMaxBlock) / 2 + kChunk> odd;
  };
  static std::size_t runStage(Stage& stage, const std::array<float, kHalfBandTaps>& taps,
                              const float* in, std::size_t n, float* out);

  std::array<float, kHalfBandTaps> taps_{};
  std::array<Stage, kMaxStages> stages_{};
  std::array<float, kMaxBlock> scratch_{};
  int stageCount_ = 0;
  double outputRate_ = 0.0;
  double delaySeconds_ = 0.0;
};
