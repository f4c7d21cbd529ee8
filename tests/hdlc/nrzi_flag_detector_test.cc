#include "hdlc/nrzi_flag_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/run_counters.h"
#include "hdlc/frame_buffer.h"
#include "hdlc/hdlc_chain.h"
#include "signal/hdlc_encoder.h"

namespace quorvel {

namespace {

// Records what the detector does to the stages behind it, in order:
// '0'/'1' for a bit fed, 'F' for endOfFrame, 'R' for reset.
struct Recorder {
  std::string events;
  FrameBuffer frameBuffer;
  RunCounters runCounters{5, 4, 1};
  void feedBit(std::uint8_t bit) { events.push_back(bit != 0 ? '1' : '0'); }
  void reset() { events.push_back('R'); }
  void endOfFrame() { events.push_back('F'); }
  FrameBuffer& buffer() { return frameBuffer; }
  RunCounters& counters() { return runCounters; }
};

// Decoded bits ('0'/'1', blanks for reading) as NRZI levels from level 0.
std::vector<std::uint8_t> levels(std::string_view bits) {
  Bits decoded;
  for (char c : bits) {
    if (c != ' ') decoded.push_back(c == '1' ? 1 : 0);
  }
  return nrziLevels(decoded);
}

std::string detect(std::string_view bits) {
  Recorder r;
  NrziFlagDetector detector(r, r);
  detector.reset();
  r.events.clear();
  for (std::uint8_t level : levels(bits)) detector.feedLevel(level);
  return r.events;
}

TEST(NrziFlagDetector, ResetHuntsWithAVoidAssemblerAndZeroCounters) {
  Recorder r;
  NrziFlagDetector detector(r, r);
  detector.feedLevel(1);
  detector.reset();
  EXPECT_EQ(r.events, "0R");
  EXPECT_EQ(r.frameBuffer.aborted, 1);
  EXPECT_EQ(r.runCounters.total, 0);
  EXPECT_EQ(r.runCounters.good, 0);
  EXPECT_EQ(r.runCounters.crcErrors, 0);
  EXPECT_EQ(detector.history(), 0);
  EXPECT_EQ(detector.skipCount(), 0);
  EXPECT_EQ(detector.prevLevel(), 0);
}

TEST(NrziFlagDetector, FeedsExactlyTheBitsBetweenFlags) {
  struct Case {
    std::string_view name;
    std::string_view bits;    // decoded bits sent
    std::string_view events;  // what the stages behind saw
  };
  const Case kCases[] = {
      // Before the first flag the cleared history is fed, eight bits late.
      {"bits before the first flag", "101 01111110", "00000000101FR"},
      {"frame between flags", "01111110 1100111110 01111110", "00000000FR1100111110FR"},
      {"adjacent flags", "01111110 01111110 01111110", "00000000FRFRFR"},
      // The second flag is found seven decisions after the first.
      {"flags sharing a zero", "01111110 1111110 1011 01111110", "00000000FRFR1011FR"},
      {"no flag in a constant level", "1111111111", "0000000011"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect(c.bits), c.events);
  }
}

TEST(NrziFlagDetector, AnyTwoDifferentLevelsAreAChange) {
  Recorder r;
  NrziFlagDetector detector(r, r);
  detector.reset();
  // 0 -> 0 -> 7 -> 7 -> 200 -> 0: decoded 1 1 0 1 0 0, fed after eight decisions.
  for (std::uint8_t level : std::vector<std::uint8_t>{0, 0, 7, 7, 200, 0}) detector.feedLevel(level);
  EXPECT_EQ(detector.history() & 0x3F, 0b110100);
  EXPECT_EQ(detector.prevLevel(), 0);
}

TEST(NrziFlagDetector, ConstantLevelAfterAFlagVoidsTheFrame) {
  HdlcChain chain;
  HdlcBitWriter writer;
  writer.flags(1);
  writer.raw(Bits(20, 1));
  chain.feed(nrziLevels(writer.bits()));
  // 20 decisions after the flag: 8 skipped, 6 ones fed make it void, the rest ignored.
  EXPECT_EQ(chain.assembler.buffer().aborted, 1);
  EXPECT_EQ(chain.assembler.buffer().bitCount, 6);
  EXPECT_EQ(chain.detector.skipCount(), 0);
}

}  // namespace

}  // namespace quorvel
