#pragma once

#include <cstdint>

namespace quorvel {

// The scrambler of 9600-baud packet: every line level (after NRZI) is sent
// as itself XOR the levels sent 12 and 17 bits before (polynomial
// 1 + x^12 + x^17), which whitens the baseband so that a receiver's clock
// and DC level have transitions to follow whatever the data are. The
// descrambler undoes it from the received levels alone, so it needs no
// agreed start: 17 bits after any start (or a wrong bit) it is in step.
//
// Both keep the last 17 levels of the line in a register, newest in bit 0.

class G3ruhScrambler {
 public:
  void reset() { line_ = 0; }
  // level: 0 or 1, the level NRZI put out; returns the level to send.
  std::uint8_t scramble(std::uint8_t level) {
    const auto out = static_cast<std::uint8_t>((level ^ (line_ >> 11) ^ (line_ >> 16)) & 1U);
    line_ = ((line_ << 1) | out) & kMask;
    return out;
  }

 private:
  static constexpr std::uint32_t kMask = (1U << 17) - 1;
  std::uint32_t line_ = 0;
};

// The descrambler as a stage of the receive chain: line levels in, the
// levels NRZI sent out to the next stage, one for one.
template <typename Next>  // Next: void feedLevel(std::uint8_t level)
class G3ruhDescrambler {
 public:
  explicit G3ruhDescrambler(Next& next) : next_(next) {}

  void reset() { line_ = 0; }

  // level: any two different values are the two line levels (low bit).
  void feedLevel(std::uint8_t level) { next_.feedLevel(descramble(level)); }

  std::uint8_t descramble(std::uint8_t level) {
    const std::uint32_t in = level & 1U;
    const auto out = static_cast<std::uint8_t>((in ^ (line_ >> 11) ^ (line_ >> 16)) & 1U);
    line_ = ((line_ << 1) | in) & kMask;
    return out;
  }

 private:
  static constexpr std::uint32_t kMask = (1U << 17) - 1;
  Next& next_;
  std::uint32_t line_ = 0;
};

}  // namespace quorvel
