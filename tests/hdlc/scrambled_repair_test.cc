#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hdlc/frame_repair.h"
#include "hdlc/g3ruh_scrambler.h"
#include "hdlc/hdlc_chain.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"
#include "signal/monitor_text.h"

namespace quorvel {
namespace {

// A frame sent as 9600-baud packet is: HDLC, NRZI, scrambled; wrong line
// levels hit it after all three, and the receiver descrambles before the
// HDLC chain. Whether repair finds the frame again, by where the line went
// wrong (in line levels from the first level of the frame's bits) and how
// many levels in a row.
TEST(ScrambledRepair, WrongLineLevelsRepairedThroughTheDescrambler) {
  const std::vector<std::uint8_t> sent = withFcs(parseFrameText("N0CALL-7>APRS,WIDE2-1:repair the line").bytes);
  HdlcBitWriter writer;
  writer.flags(24);
  writer.frame(sent);
  writer.flags(4);
  std::vector<std::uint8_t> line = nrziLevels(writer.bits());
  G3ruhScrambler scrambler;
  for (std::uint8_t& level : line) level = scrambler.scramble(level);
  const std::size_t frameStart = 24 * 8;
  struct Case {
    std::string_view name;
    std::size_t at;
    std::size_t levels;  // in a row
    int fixBits;
    bool repaired;
  };
  const Case kCases[] = {
      {"one level, early in the address", 20, 1, 1, true},  {"one level, in the info", 200, 1, 1, true},
      {"one level, near the end", 280, 1, 2, true},         {"two levels in a row, fixBits 2", 100, 2, 2, true},
      {"two levels in a row, fixBits 1", 150, 2, 1, false}, {"one level, no repair asked", 200, 1, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> heard = line;
    for (std::size_t k = 0; k < c.levels; ++k) heard[frameStart + c.at + k] ^= 1U;
    HdlcChain chain;
    chain.checker.setFixBits(static_cast<std::uint8_t>(c.fixBits));
    chain.checker.setScrambled(true);
    G3ruhDescrambler<decltype(chain.detector)> descrambler(chain.detector);
    for (std::uint8_t level : heard) descrambler.feedLevel(level);
    EXPECT_EQ(chain.checker.counters().good, c.repaired ? 1 : 0);
    EXPECT_EQ(chain.checker.counters().repaired, c.repaired ? 1 : 0);
    EXPECT_EQ(chain.text(), c.repaired ? monitorText(sent, "14:03:27") : "");
  }
}

// The plain repair's flips (one or two decoded bits) are not the line's:
// on a scrambled line they are left alone, and the frame as it came stays.
TEST(ScrambledRepair, OnlyTheScrambledLinesPatterns) {
  std::vector<std::uint8_t> bytes = withFcs(parseFrameText("N0CALL>APRS:x").bytes);
  const std::vector<std::uint8_t> sent = bytes;
  bytes[10] ^= 0x08;
  const std::vector<std::uint8_t> spoiled = bytes;
  EXPECT_EQ(repairScrambledFrameBits(bytes, 2), 0);
  EXPECT_EQ(bytes, spoiled);
  EXPECT_EQ(repairFrameBits(bytes, 1), 1);
  EXPECT_EQ(bytes, sent);
}

}  // namespace
}  // namespace quorvel
