#pragma once

#include <array>
#include <cstdint>

namespace quorvel {

// A frame of 1024 bytes, FCS included, fits; the 1025th byte voids it.
inline constexpr std::uint16_t kMaxFrameBytes = 1024;

// The one frame under assembly. While aborted is clear, length equals
// bitCount / 8 and onesRun is at most 5.
struct FrameBuffer {
  std::array<std::uint8_t, kMaxFrameBytes> data{};
  std::uint16_t length = 0;    // complete bytes stored
  std::uint16_t bitCount = 0;  // bits shifted in since the last reset, stuffed zeros not counted
  std::uint16_t shiftReg = 0;  // byte under assembly; a new bit enters at bit 7
  std::uint16_t onesRun = 0;   // consecutive 1 bits since the last 0 bit
  std::uint8_t aborted = 0;    // set: the frame is void until the next reset
};

}  // namespace quorvel
