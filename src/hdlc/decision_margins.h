#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel {

// How sure the demodulator was of each of the recent bit decisions: the
// distance of the sample from the threshold, in ticks of high time,
// saturated at 254. Frame repair asks it where a frame's weakest decisions
// lay, since a wrong line level is nearly always one of them, and a repair
// of a strong one is a match the noise made.
//
// The demodulator's queue offers each decision's margin (pending()) just
// before it hands the decision on; the flag detector takes it with the
// decision (take()). A decision that arrives with none offered, as the
// levels an FX.25 block plays after it, counts as kUnknown, as strong as
// any: nothing is repaired on it.
class DecisionMargins {
 public:
  static constexpr std::size_t kSize = 16384;  // a longest frame's stuffed bits and flags, and more
  static constexpr std::uint8_t kUnknown = 255;
  static constexpr std::uint8_t kMost = 254;

  std::uint8_t* pending() { return &pending_; }

  void take() {
    ring_[count_ & (kSize - 1)] = pending_;
    pending_ = kUnknown;
    ++count_;
  }

  // Takes n decisions at once, with their margins (nullptr: none offered,
  // each kUnknown but the first, which takes what was offered): what n
  // calls of take() would keep, each with its margin offered before it.
  void takeRun(const std::uint8_t* margins, std::size_t n) {
    if (n == 0) return;
    if (margins == nullptr) {
      for (std::size_t k = 0; k < n; ++k) take();
      return;
    }
    // In at most two pieces, the second from the start of the ring.
    const std::size_t at = count_ & (kSize - 1);
    const std::size_t first = n < kSize - at ? n : kSize - at;
    std::memcpy(ring_.data() + at, margins, first);
    if (first < n) std::memcpy(ring_.data(), margins + first, n - first);
    pending_ = kUnknown;
    count_ += n;
  }

  // The margin of the decision `back` before the newest taken (0: the
  // newest); kUnknown beyond what is kept.
  std::uint8_t back(std::size_t back) const {
    if (back >= count_ || back >= kSize) return kUnknown;
    return ring_[(count_ - 1 - back) & (kSize - 1)];
  }

 private:
  std::array<std::uint8_t, kSize> ring_{};
  std::size_t count_ = 0;
  std::uint8_t pending_ = kUnknown;
};

}  // namespace quorvel
