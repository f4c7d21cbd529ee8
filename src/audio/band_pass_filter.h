#pragma once

#include <array>
#include <cstddef>
#include <span>

// A linear-phase FIR over a stream of blocks: symmetric taps, history kept
// between calls. The inner loop runs over the outputs with a tap fixed, so
// it vectorises without reassociating any sum.
class BandPassFilter {
 public:
  static constexpr std::size_t kMaxTaps = 255;
  static constexpr std::size_t kMaxBlock = 4096;
  // Outputs computed together: they and their inputs stay in the first-level cache.
  static constexpr std::size_t kChunk = 256;

  // taps: odd count, at most kMaxTaps, symmetric. One tap of 1 passes the
  // signal through unchanged (the bare comparator).
  void init(std::span<const float> taps);
  void reset();

  // Filters n <= kMaxBlock samples into out (n outputs, delayed by delay()).
  void process(const float* in, std::size_t n, float* out);

  std::size_t taps() const { return tapCount_; }
  // The delay in samples: (taps - 1) / 2.
  std::size_t delay() const { return tapCount_ / 2; }

 private:
  std::array<float, kMaxTaps> taps_{};
  std::size_t tapCount_ = 1;
  // History (taps - 1 samples), the current block, and room for the last
  // chunk's loops to run their full fixed length past the block's end.
  std::array<float, kMaxTaps - 1 + kMaxBlock + kChunk> buffer_{};
};
