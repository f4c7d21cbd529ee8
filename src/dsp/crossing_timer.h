#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// Finds where a filtered signal changes between above 0 and not above 0 (a
// comparator's two output levels; the signal before the input counts as 0)
// and places each change between
// its two samples: the polynomial through those two and the three samples on
// either side is solved for its root by one step of Newton's method from
// the straight-line estimate. At 11 kHz and more a 2200 Hz tone is placed
// within a tenth of a tick.
//
// Times are absolute, in ticks of 1/kTickRate s since the first sample of
// the input, with the filters' constant delay taken out.
class CrossingTimer {
 public:
  static constexpr std::size_t kMaxBlock = 4096;

  // sampleRate: of the samples scanned; delaySeconds: what the filters in
  // front of this one delay the signal by. smooth: the samples are band-
  // limited (filtered); otherwise a sign change is placed on the straight
  // line between its two samples, since a polynomial through a raw signal's
  // kinks and noise would swing further off than the line.
  void init(double sampleRate, double delaySeconds, bool smooth);
  void reset();

  // Scans n <= kMaxBlock samples; writes the time of each change to
  // times (at most n of them) and returns their count. A change is reported
  // three samples late, once the samples after it are known.
  std::size_t scan(const float* samples, std::size_t n, std::int64_t* times);

  // The same without a copy: the caller writes the n samples to input()
  // (which has room for kMaxBlock + kPadding, so a fixed-length loop may
  // write past n), then scans them.
  float* input() { return window_.data() + kHistory; }
  std::size_t scanInput(std::size_t n, std::int64_t* times);
  static constexpr std::size_t kPadding = 256;

  // n samples of 0 after a window of them (the last kHistory samples and
  // the three still to be tested all 0): what scanning them would do, no
  // change found.
  void skipZeros(std::size_t n) { baseIndex_ += static_cast<std::int64_t>(n); }
  // How many of the last samples scanned a skip needs to be 0: the
  // window's history and the three not yet tested.
  static constexpr std::size_t kQuietHistory = 10;

  // The time of the next sample to come, in ticks: the position of the
  // input, delay taken out.
  std::int64_t positionTicks() const;

  // For a smooth signal: its slope (per sample) at each change of the last
  // scan, in the order of the times.
  const float* slopes() const { return slopes_.data(); }

 private:
  // Samples around a change: 3 before the pair, the pair, 3 after it.
  static constexpr std::size_t kHistory = 7;
  static_assert(kQuietHistory >= kHistory + 3);

  // Signs are taken 64 samples at a time.
  static constexpr std::size_t kWord = 64;
  static constexpr std::size_t kWindow = kHistory + kMaxBlock + kPadding;

  // The last kHistory samples, then the current block, then room for the
  // callers' fixed lengths and the sign words' last 64.
  std::array<float, kWindow + kWord> window_{};
  // Bit i of word w set where window_[64 w + i] is above 0.
  std::array<std::uint64_t, kWindow / kWord + 2> positive_{};
  // Index of window_[0] in the whole stream of scanned samples.
  std::int64_t baseIndex_ = 0;
  bool smooth_ = true;
  void locateAll(std::size_t found);

  // Window indices of the changes found in the current block, and room
  // for eight written past the count.
  std::array<std::uint16_t, kMaxBlock + 8> changes_{};
  // For each change: the fraction of a sample to the crossing, the table
  // point the polynomial is solved from, and the polynomial's slope there;
  // room for a last group of eight.
  std::array<float, kMaxBlock + 8> fraction_{};
  std::array<std::int32_t, kMaxBlock + 8> steps_{};
  std::array<float, kMaxBlock + 8> slopes_{};
  double ticksPerSample_ = 0.0;
  double delayTicks_ = 0.0;
};

}  // namespace quorvel
