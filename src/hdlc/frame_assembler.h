#pragma once

#include <cstdint>

#include "hdlc/frame_buffer.h"

namespace quorvel {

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
