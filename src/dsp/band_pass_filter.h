#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace quorvel {

// A linear-phase FIR over a stream of blocks: symmetric taps, history kept
// between calls. It can run a second set of taps of the same length over
// the same input in the same pass (the comparator's flat and slope
// filters), sharing the loads and the sums of the symmetric pairs.
class BandPassFilter {
 public:
  static constexpr std::size_t kMaxTaps = 255;
  static constexpr std::size_t kMaxBlock = 4096;
  // Outputs computed together, in registers.
  static constexpr std::size_t kGroup = 16;

  // taps: odd count, at most kMaxTaps, symmetric. One tap of 1 passes the
  // signal through unchanged (the bare comparator). second: empty, or as
  // many symmetric taps as taps.
  void init(std::span<const float> taps, std::span<const float> second = {});
  void reset();
  // New taps of the same count (a single set, no second), the history kept:
  // a filter that changes between calls as a chain's equalisation moves.
  void setTaps(std::span<const float> taps);

  // Filters n <= kMaxBlock samples into out (n outputs, delayed by delay()),
  // and through the second taps into secondOut when given.
  void process(const float* in, std::size_t n, float* out, float* secondOut = nullptr);

  // The same without the copy in: the caller writes n <= kMaxBlock samples
  // to input() (room for kMaxBlock + kGroup: a stage in front may write
  // whole groups past n), filters any stretches of them in order with
  // processAt(), the taps perhaps changed between, then advance(n).
  float* input();
  void processAt(std::size_t start, std::size_t n, float* out, float* secondOut = nullptr);
  void advance(std::size_t n);

  std::size_t taps() const { return tapCount_; }
  // The delay in samples: (taps - 1) / 2.
  std::size_t delay() const { return tapCount_ / 2; }

 private:
  std::array<float, kMaxTaps> taps_{};
  std::array<float, kMaxTaps> second_{};
  std::size_t tapCount_ = 1;
  // History (taps - 1 samples), the current block, and room for the last
  // group to read its full length past the block's end.
  // Zeros from the first process() after init() or reset() on: a filter
  // set up but never run leaves its pages untouched.
  std::array<float, kMaxTaps - 1 + kMaxBlock + kGroup> buffer_;
  bool cleared_ = false;
};

}  // namespace quorvel
