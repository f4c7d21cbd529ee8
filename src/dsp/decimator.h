#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// Lowers the sample rate by powers of two, as early as the rate allows, so
// that the band-pass filter and the crossing search run at a rate a few times
// the highest tone instead of at the sound card's rate. Each stage is a
// half-band low-pass that keeps every second output. The band of interest
// ends below a third of the output rate: the last stage's 27 taps pass it
// within 0.01 dB and stop the band that would alias onto it by 70 dB. The
// stages before it see that band below a tenth of their rate and need only
// stop what would alias onto it (the later stages remove the rest): 15 taps
// do that by 70 dB, with the same flatness.
class Decimator {
 public:
  static constexpr std::size_t kMaxBlock = 4096;  // samples per process() call
  static constexpr int kMaxStages = 5;            // 192 kHz down to 6 kHz
  static constexpr std::size_t kLastTaps = 27;
  static constexpr std::size_t kEarlyTaps = 15;
  static constexpr std::size_t kGroup = 16;  // outputs computed together

  // Halves the rate while the result stays at or above minRate.
  void init(double inputRate, double minRate);
  // Forgets the history; the rate plan stays.
  void reset();

  // Consumes n <= kMaxBlock samples and writes the decimated ones to out
  // (at most n / 2^stages + 1 of them); returns their count.
  std::size_t process(const float* in, std::size_t n, float* out);
  // The same from 16-bit PCM (the machine's byte order), which becomes
  // floats scaled by 2^-15 as the first stage splits it (or, without a
  // stage, as it is written to out): the same floats as converted before.
  std::size_t process(const std::int16_t* in, std::size_t n, float* out);
  // As process(), into out with room for kGroup floats past the outputs:
  // the last stage writes its whole groups there, without a copy.
  template <typename Sample>  // float or std::int16_t
  std::size_t processWithRoom(const Sample* in, std::size_t n, float* out) {
    return processAll<Sample, true>(in, n, out);
  }

  // What process() does with n <= kMaxBlock samples of 0 while every
  // sample each stage keeps is 0 (see quietSamples()), without the
  // arithmetic: the outputs' count, the stages' places moved on and their
  // kept samples left 0.
  std::size_t skipZeros(std::size_t n);
  // Input samples of 0 after which every stage keeps only 0 (more than
  // all the stages' histories at their rates).
  std::size_t quietSamples() const;

  double outputRate() const { return outputRate_; }
  int stages() const { return stageCount_; }
  // The delay of the chain of stages, in seconds: constant at every frequency.
  double delaySeconds() const { return delaySeconds_; }

 private:
  // A stage's input split into its even and odd samples (an output's
  // nonzero taps other than the centre fall on even ones), from the oldest
  // sample an output still needs: the history, a block, and room for the
  // last group of outputs to read its full length.
  struct Stage {
    static constexpr std::size_t kSize = kLastTaps / 2 + 1 + kMaxBlock / 2 + 1 + kGroup;
    std::array<float, kSize> even;
    std::array<float, kSize> odd;
    std::size_t evenCount;  // even[0 .. evenCount) hold samples; odd alike
    std::size_t oddCount;
    bool oddNext;  // the next input sample is an odd one
    bool last;     // the 27-tap stage, else a 15-tap one
  };
  // kIntegers: 16-bit samples kept as integers, with the taps scaled by 2^-15.
  // A stage: its input split (splitInput), then its outputs made
  // (filterStage), into out (the last stage) or split into the next
  // stage's input; returns their count.
  template <typename Sample, bool kIntegers = false>
  std::size_t runStage(Stage& stage, const Sample* in, std::size_t n, float* out, Stage* next = nullptr);
  template <typename Sample, bool kIntegers = false>
  void splitInput(Stage& stage, const Sample* in, std::size_t n);
  template <bool kIntegers = false>
  std::size_t filterStage(Stage& stage, float* out, Stage* next);
  template <typename Sample, bool kRoom>
  std::size_t processAll(const Sample* in, std::size_t n, float* out);

  std::array<float, kLastTaps> lastTaps_{};
  std::array<float, kEarlyTaps> earlyTaps_{};
  // The same times 2^-15 (exact), for the first stage while it keeps 16-bit
  // samples as integers (integers_): the conversion then needs no multiply.
  std::array<float, kLastTaps> lastTaps16_{};
  std::array<float, kEarlyTaps> earlyTaps16_{};
  bool integers_ = false;
  // Cleared at the first samples after init() or reset(), not before: a
  // decimator set up but never fed (a channel filtered in lanes elsewhere)
  // leaves its pages untouched.
  std::array<Stage, kMaxStages> stages_;
  bool cleared_ = false;
  void clear();
  // The last stage's outputs for process(); the room lets its last group
  // write its full length.
  std::array<float, kMaxBlock / 2 + 1 + kGroup> scratch_{};
  int stageCount_ = 0;
  double outputRate_ = 0.0;
  double delaySeconds_ = 0.0;
};

}  // namespace quorvel
