/*
 * Feeds hand-written bit strings to FrameAssembler and checks the bytes, bit count and void mark
 * left in its buffer. Table cases go through assemble(), which starts a new assembler for each
 * string; the other two tests drive one directly, for input other than 0 and 1 and for the size
 * limit. Each assembler is reset before its first bit.
 */
#include "hdlc/frame_assembler.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quorvel {

namespace {

struct Result {
  std::vector<std::uint8_t> bytes;
  std::uint16_t bitCount;
  bool aborted;
};

// bits: '0' and '1' in order of arrival; blanks only for reading.
Result assemble(std::string_view bits) {
  FrameAssembler a;
  a.reset();
  for (char c : bits) {
    if (c != ' ') a.feedBit(c == '1' ? 1 : 0);
  }
  const FrameBuffer& b = a.buffer();
  // Copies just the first length bytes, so the result outlives the local assembler.
  return {{b.data.begin(), b.data.begin() + b.length}, b.bitCount, b.aborted != 0};
}

TEST(FrameAssembler, UnstuffsAndAssemblesLeastSignificantBitFirst) {
  struct Case {
    std::string_view name;
    std::string_view bits;
    std::vector<std::uint8_t> bytes;
    std::uint16_t bitCount;
    bool aborted;
  };
  // bitCount leaves out a dropped stuffed zero but includes the sixth one that voids. In the last
  // case 7 kept bits and a run of 6 give 13, of which the first 8 form the byte 0xBE.
  const Case kCases[] = {
      {"one byte", "10100000", {0x05}, 8, false},
      {"partial byte is not stored", "1010000", {}, 7, false},
      {"stuffed zero dropped", "011111 0 10", {0x7E}, 8, false},
      {"stuffing across a byte boundary", "00000111 11 0 000000", {0xE0, 0x03}, 16, false},
      {"five ones are kept", "11111", {}, 5, false},
      {"six ones right after reset", "111111", {}, 6, true},
      {"sixth one completes a byte, then voids", "00111111", {0xFC}, 8, true},
      {"void ignores every later bit", "111111 0000000000 1", {}, 6, true},
      {"ones run spans a byte boundary", "00011111 1", {0xF8}, 9, true},
      {"a zero after the stuffed zero is kept", "011111 0 0 111111", {0xBE}, 13, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = assemble(c.bits);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.bitCount, c.bitCount);
    EXPECT_EQ(r.aborted, c.aborted);
  }
}

TEST(FrameAssembler, ValuesAboveOneAreOneBits) {
  FrameAssembler a;
  a.reset();
  // 255 and 2 land at bits 1 and 3, giving 0x02 + 0x08 = 0x0A; testing only the lowest bit would
  // lose the 2.
  for (std::uint8_t bit : std::vector<std::uint8_t>{0, 255, 0, 2, 0, 0, 0, 0}) a.feedBit(bit);
  ASSERT_EQ(a.buffer().length, 1);
  EXPECT_EQ(a.buffer().data[0], 0x0A);
}

TEST(FrameAssembler, TheByteAfter1024VoidsTheFrame) {
  FrameAssembler a;
  a.reset();
  auto feedByte = [&](std::uint8_t byte) {
    for (int k = 0; k < 8; ++k) a.feedBit(static_cast<std::uint8_t>((byte >> k) & 1));
  };
  // feedByte does no stuffing, so the values must not hold five ones in a row: 0x0F has four, and
  // its four zeros end the run before the next byte.
  for (int n = 0; n < kMaxFrameBytes; ++n) feedByte(static_cast<std::uint8_t>(n & 0x0F));
  EXPECT_EQ(a.buffer().length, kMaxFrameBytes);
  EXPECT_EQ(a.buffer().aborted, 0);
  EXPECT_EQ(a.buffer().data[kMaxFrameBytes - 1], 0x0F);
  feedByte(0x42);
  EXPECT_EQ(a.buffer().length, kMaxFrameBytes);
  EXPECT_EQ(a.buffer().aborted, 1);

  // Reset empties it, keeps the bytes, and collects again.
  a.reset();
  EXPECT_EQ(a.buffer().length, 0);
  EXPECT_EQ(a.buffer().bitCount, 0);
  EXPECT_EQ(a.buffer().aborted, 0);
  EXPECT_EQ(a.buffer().data[1], 0x01);
  feedByte(0x99);
  EXPECT_EQ(a.buffer().data[0], 0x99);
}

}  // namespace

}  // namespace quorvel
