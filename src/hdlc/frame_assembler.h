#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hdlc/frame_buffer.h"

namespace quorvel {

// Eight bits fed from a run of ones (0 to 5) before them: the bits kept
// (the first in bit 0), how many, the run after them, and whether they
// void the frame (then nothing else holds).
struct UnstuffStep {
  std::uint8_t bits = 0;
  std::uint8_t count = 0;
  std::uint8_t onesRun = 0;
  std::uint8_t voids = 0;
};
// By run before and the eight bits, the oldest in bit 7.
inline constexpr std::array<std::array<UnstuffStep, 256>, 6> kUnstuffSteps = [] {
  std::array<std::array<UnstuffStep, 256>, 6> table{};
  for (unsigned before = 0; before < 6; ++before) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      UnstuffStep& step = table[before][byte];
      unsigned ones = before;
      for (int i = 7; i >= 0 && step.voids == 0; --i) {
        const unsigned one = (byte >> i) & 1U;
        const bool stuffed = one == 0 && ones == 5;
        ones = one != 0 ? ones + 1 : 0;
        if (!stuffed) step.bits = static_cast<std::uint8_t>(step.bits | one << step.count++);
        if (ones > 5) step.voids = 1;
      }
      step.onesRun = static_cast<std::uint8_t>(ones);
    }
  }
  return table;
}();

// Turns the decoded bits between two flags into the bytes of a frame: drops
// the zero the sender stuffed after five 1 bits, assembles bytes least
// significant bit first, and voids the frame on six 1 bits in a row or on a
// 1025th byte. It owns the one FrameBuffer, which the checker and the monitor
// read at the closing flag. Constant work per bit.
class FrameAssembler {
 public:
  // Empty and collecting; the bytes of data are left as they are.
  void reset() {
    buffer_.length = 0;
    buffer_.bitCount = 0;
    buffer_.shiftReg = 0;
    buffer_.onesRun = 0;
    buffer_.aborted = 0;
  }

  // bit: 0 is a 0 bit, any other value a 1 bit. Inside a frame the bits
  // are random, so nothing here branches on the bit: a 1 and a 0 take the
  // same path, and only the rare events (a stuffed zero, a byte complete,
  // six ones) are tested.
  void feedBit(std::uint8_t bit) {
    if (buffer_.aborted != 0) return;
    const unsigned one = bit != 0 ? 1U : 0U;
    // Five ones and then a zero: the zero was stuffed by the sender, drop it.
    // (Not aborted, so at most five ones came before this bit.)
    const bool stuffed = (one | (buffer_.onesRun < 5 ? 1U : 0U)) == 0;
    // A run of ones goes on with a 1 and starts again after a 0.
    buffer_.onesRun = static_cast<std::uint16_t>((buffer_.onesRun + 1U) & (0U - one));
    if (!stuffed) [[likely]]
      shiftIn(one);
    // The sixth 1 has been shifted in (and may have stored a byte) before
    // the frame is declared void, so length and bitCount include it.
    if (buffer_.onesRun > 5) buffer_.aborted = 1;
  }

  // The same as feedBit for each of the count (at most 64) lowest bits of
  // bits, the oldest in bit count - 1: a table step per eight bits (the
  // stuffed zeros dropped, the run of ones carried), bit by bit only where
  // the frame is voided in them or holds its most bytes.
  void feedBits(std::uint64_t bits, std::size_t count) {
    if (buffer_.aborted != 0) return;
    unsigned onesRun = buffer_.onesRun;
    unsigned shiftReg = buffer_.shiftReg;
    unsigned bitCount = buffer_.bitCount;
    unsigned length = buffer_.length;
    for (; count >= 8; count -= 8) {
      const UnstuffStep step = kUnstuffSteps[onesRun][(bits >> (count - 8)) & 0xFFU];
      if (step.voids != 0 || length == kMaxFrameBytes) [[unlikely]]
        break;
      // The stream in the order it came, the old bits below the new: at most
      // one byte completes within eight bits, after `toByte` new ones.
      const unsigned stream = shiftReg | (unsigned{step.bits} << 8);
      const unsigned toByte = 8 - (bitCount & 7U);
      if (toByte <= step.count) buffer_.data[length++] = static_cast<std::uint8_t>(stream >> toByte);
      shiftReg = (stream >> step.count) & 0xFFU;
      bitCount += step.count;
      onesRun = step.onesRun;
    }
    buffer_.onesRun = static_cast<std::uint16_t>(onesRun);
    buffer_.shiftReg = static_cast<std::uint16_t>(shiftReg);
    buffer_.bitCount = static_cast<std::uint16_t>(bitCount);
    buffer_.length = static_cast<std::uint16_t>(length);
    while (count > 0) feedBit(static_cast<std::uint8_t>((bits >> --count) & 1U));
  }

  FrameBuffer& buffer() { return buffer_; }
  const FrameBuffer& buffer() const { return buffer_; }

 private:
  void shiftIn(unsigned bit) {  // bit: 0 or 1
    // The new bit enters at bit 7, so after eight bits the first one is in bit 0.
    buffer_.shiftReg = static_cast<std::uint16_t>((buffer_.shiftReg >> 1) | (bit << 7));
    ++buffer_.bitCount;
    if ((buffer_.bitCount & 7U) != 0) return;
    if (buffer_.length == kMaxFrameBytes) {
      buffer_.aborted = 1;
      return;
    }
    buffer_.data[buffer_.length] = static_cast<std::uint8_t>(buffer_.shiftReg & 0xFFU);
    ++buffer_.length;
  }

  FrameBuffer buffer_;
};

}  // namespace quorvel
