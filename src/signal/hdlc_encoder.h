#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// HDLC line bits and NRZI levels for the test-signal generator. Bits are
// 0 or 1, in the order they go on the line; bytes go least significant bit
// first, as HDLC sends them.

using Bits = std::vector<std::uint8_t>;

// Faults put into one frame on purpose.
struct FrameFaults {
  bool wrongFcs = false;  // the low FCS byte inverted
  Bits extraBits;         // sent unstuffed between the frame and its closing flag
  bool abort = false;     // after abortAfterByte bytes (fewer than the frame has):
                          // seven 1 bits instead of the rest
  std::size_t abortAfterByte = 0;
  std::size_t padToBytes = 0;  // filler bytes before the FCS until the frame, FCS
                               // included, has this many bytes (an over-long frame)
};

// Applies the FCS-related faults and appends the FCS: the bytes as sent.
std::vector<std::uint8_t> frameBytesWithFaults(std::vector<std::uint8_t> bytes, const FrameFaults& faults);

class HdlcBitWriter {
 public:
  // count flags 0x7E, each whole.
  void flags(std::size_t count);
  // count flags that each share the closing 0 of the flag before (7 bits
  // each); the last bit written must be a flag's 0.
  void sharedZeroFlags(std::size_t count);
  // The bytes bit-stuffed (a 0 after every five 1 bits), no flags around them.
  void stuffedBytes(const std::vector<std::uint8_t>& bytes);
  // The frame's bytes (FCS included) with its faults, no flags around them.
  void frame(const std::vector<std::uint8_t>& bytes, const FrameFaults& faults = {});
  void raw(const Bits& bits);

  const Bits& bits() const { return bits_; }

 private:
  Bits bits_;
};

struct HdlcLayout {
  std::size_t preambleFlags = 4;
  std::size_t flagsBetween = 1;   // 1: one flag closes a frame and opens the next
  std::size_t trailingFlags = 2;  // after the closing flag of the last frame
  // 16, 32 or 64: each frame sent as FX.25 with this many check bytes
  // (where a code of that strength holds it); 0: plain AX.25.
  std::size_t fx25CheckBytes = 0;
};

// A frame (FCS included) as FX.25: the correlation tag and the code block,
// bits as sent, of the shortest code with checkBytes check bytes whose data
// part holds the frame bit-stuffed between two flags, filled up with flag
// patterns. Empty when no such code holds it.
Bits fx25Bits(const std::vector<std::uint8_t>& frame, std::size_t checkBytes);

// Frames (FCS included) between flags: the preamble, then each frame followed
// by flagsBetween flags (the last by 1 + trailingFlags).
Bits encodeHdlc(const std::vector<std::vector<std::uint8_t>>& frames, const HdlcLayout& layout = {});
// One frame's part of encodeHdlc: the preamble before it if it is the first,
// the frame, the flags after it (1 + trailingFlags if it is the last), so a
// transmission can be made a frame at a time.
void encodeHdlcFrame(HdlcBitWriter& writer, const std::vector<std::uint8_t>& frame, const HdlcLayout& layout,
                     bool first, bool last);

// NRZI: a 0 bit changes the level, a 1 bit keeps it. startLevel is the level
// before the first bit; one level per bit.
std::vector<std::uint8_t> nrziLevels(const Bits& bits, std::uint8_t startLevel = 0);

}  // namespace quorvel
