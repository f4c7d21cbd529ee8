#include "hdlc/frame_repair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hdlc/hdlc_chain.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"
#include "signal/monitor_text.h"

namespace quorvel {

namespace {

std::vector<std::uint8_t> frame(const std::string& text) { return withFcs(parseFrameText(text).bytes); }

// Bits are numbered from the least significant bit of byte 0, so bit 150 is bit 6 of byte 18.
// Flipping the same bit twice restores the byte.
void flipBit(std::vector<std::uint8_t>& bytes, std::size_t bit) {
  bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] ^ (1U << (bit % 8)));
}

TEST(FrameRepair, AddressFieldRule) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> content;
    bool wellFormed;
  };
  // An address takes seven bytes: six characters shifted left by one, padded with spaces, then a
  // byte whose bit 0 marks the last address. The destination comes first, so APRS fills bytes 0 to
  // 6 and N0CALL bytes 7 to 13. Each spoiled frame below breaks one part of this layout.
  const auto content = [](const std::string& text) { return parseFrameText(text).bytes; };
  std::vector<std::uint8_t> lowerCase = content("N0CALL>APRS:x");
  lowerCase[1] = static_cast<std::uint8_t>('o' << 1);
  std::vector<std::uint8_t> noEndBit = content("N0CALL>APRS:x");
  noEndBit[13] = static_cast<std::uint8_t>(noEndBit[13] & 0xFE);
  std::vector<std::uint8_t> oneAddress = content("N0CALL>APRS:x");
  oneAddress[6] |= 1U;
  std::vector<std::uint8_t> innerSpace = content("N0C>APRS:x");
  innerSpace[5] = static_cast<std::uint8_t>('X' << 1);  // "APRS X"
  std::vector<std::uint8_t> charBit0 = content("N0CALL>APRS:x");
  charBit0[2] |= 1U;
  std::vector<std::uint8_t> addressOnly = content("N0CALL>APRS:x");
  // Two addresses take 14 bytes, so this cuts the frame just before the control byte.
  addressOnly.resize(14);
  const std::vector<Case> cases = {
      {"two addresses", content("N0CALL>APRS:hello"), true},
      {"ten addresses", content("N0CALL>APRS,A,B,C,D,E,F,G,H:x"), true},
      {"short callsigns padded", content("K1-5>AB:x"), true},
      {"lower-case character", lowerCase, false},
      {"no end bit", noEndBit, false},
      {"end bit on the first address", oneAddress, false},
      {"a letter after padding", innerSpace, false},
      {"character with bit 0 set", charBit0, false},
      {"address only, no control", addressOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(addressFieldWellFormed(c.content), c.wellFormed);
  }
}

// Any one flipped bit is found, in the address, the info or the FCS; a pair
// of adjacent ones only with 2.
TEST(FrameRepair, FindsTheFlippedBits) {
  const std::vector<std::uint8_t> sent = frame("N0CALL-7>APRS,WIDE2-1:!4903.50N/07201.75W-hello");
  const std::size_t bits = sent.size() * 8;
  for (std::size_t bit = 0; bit < bits; ++bit) {
    SCOPED_TRACE(bit);
    std::vector<std::uint8_t> one = sent;
    flipBit(one, bit);
    EXPECT_EQ(repairFrameBits(one, 1), 1);
    EXPECT_EQ(one, sent);
    // The last bit has no following neighbour to pair with.
    if (bit + 1 == bits) continue;
    std::vector<std::uint8_t> pair = sent;
    flipBit(pair, bit);
    flipBit(pair, bit + 1);
    // The limit of 1 is tried on a copy, so that pair is still damaged when the limit of 2 is
    // tried.
    std::vector<std::uint8_t> single = pair;
    EXPECT_EQ(repairFrameBits(single, 1), 0);
    EXPECT_EQ(single, pair);
    EXPECT_EQ(repairFrameBits(pair, 2), 2);
    EXPECT_EQ(pair, sent);
  }
  // Three flips: no repair, the bytes as they were.
  std::vector<std::uint8_t> three = sent;
  for (std::size_t bit : {40, 100, 300}) flipBit(three, bit);
  std::vector<std::uint8_t> kept = three;
  EXPECT_EQ(repairFrameBits(kept, 2), 0);
  EXPECT_EQ(kept, three);
}

// Random bytes always have some flip that makes the FCS match in about one
// frame of hundreds; none of them has a well-formed address field.
TEST(FrameRepair, NoFrameFromNoise) {
  // The fixed seed gives the same 20000 frames on every run, so a failure can be repeated.
  std::mt19937 random(5);
  int repaired = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    // Lengths run from 17 to 316 bytes; 17 is the shortest the receiver counts as a frame.
    std::vector<std::uint8_t> bytes(17 + random() % 300);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    if (repairFrameBits(bytes, 2) != 0) ++repaired;
  }
  EXPECT_EQ(repaired, 0);
}

// Where bit `bit` (in the order sent) went on the line, stuffed zeros
// counted: the decision that carried it.
std::size_t lineIndex(const std::vector<std::uint8_t>& bytes, std::size_t bit) {
  std::size_t stuffed = 0;
  unsigned ones = 0;
  for (std::size_t i = 0; i < bit; ++i) {
    ones = ((bytes[i / 8] >> (i % 8)) & 1U) != 0 ? ones + 1 : 0;
    if (ones == 5) {
      ++stuffed;
      ones = 0;
    }
  }
  return bit + stuffed;
}

// A flip is believed only on one of the frame's least sure decisions, with
// the damage confined; a pair flipped by one wrong level is the decision
// between them, a single bit its own or the one before. Through the repair:
// a flip not believed leaves the bytes as they came.
TEST(FrameRepair, OnlyOnTheWeakestDecisionsOfAConfinedDamage) {
  const std::vector<std::uint8_t> sent = frame("N0CALL-7>APRS,WIDE2-1:!4903.50N/07201.75W-hello");
  constexpr std::size_t kBit = 200;
  std::vector<std::uint8_t> spoiled = sent;
  flipBit(spoiled, kBit);
  flipBit(spoiled, kBit + 1);
  const std::size_t at = lineIndex(spoiled, kBit);
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, unsigned>> margins;  // line decision, margin; the rest 100
    unsigned rest;
    bool believed;
  };
  const std::vector<Case> cases = {
      {"on the weakest", {{at, 3}}, 100, true},
      {"on the third weakest", {{at, 10}, {20, 4}, {300, 5}}, 100, true},
      {"two weaker elsewhere", {{at, 10}, {20, 4}, {300, 5}, {301, 9}}, 100, false},
      {"on a strong decision", {{at, 90}, {20, 4}, {300, 5}, {310, 8}}, 100, false},
      {"the next decision instead", {{at + 1, 3}}, 100, false},
      // Near: below twice its margin and two more (8 here).
      {"seven others near it",
       {{at, 3}, {10, 6}, {40, 7}, {70, 7}, {100, 6}, {130, 7}, {160, 6}, {190, 5}},
       100,
       false},
      {"six others near it", {{at, 3}, {10, 6}, {40, 7}, {70, 7}, {100, 6}, {130, 7}, {160, 6}, {190, 8}}, 100, true},
      {"no margins known", {}, DecisionMargins::kUnknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto margin = [&](std::size_t j) {
      for (const auto& [decision, m] : c.margins) {
        if (decision == j) return m;
      }
      return c.rest;
    };
    std::vector<std::uint8_t> bytes = spoiled;
    const auto plausible = [&](std::size_t bit, std::size_t count) {
      return flipOnWeakDecision(bytes, bit, count, margin);
    };
    EXPECT_EQ(repairFrameBits(bytes, 2, plausible), c.believed ? 2 : 0);
    EXPECT_EQ(bytes, c.believed ? sent : spoiled);
  }
  // One bit alone (its pair was a stuffed zero): the decision before it
  // counts too.
  std::vector<std::uint8_t> single = sent;
  flipBit(single, kBit);
  const auto before = [&](std::size_t j) { return j + 1 == lineIndex(single, kBit) ? 2U : 100U; };
  EXPECT_TRUE(flipOnWeakDecision(single, kBit, 1, before));
  const auto after = [&](std::size_t j) { return j == lineIndex(single, kBit) + 1 ? 2U : 100U; };
  EXPECT_FALSE(flipOnWeakDecision(single, kBit, 1, after));
}

// Through the receiver: a repaired frame counts and prints as good, and is
// marked; without repair it is a CRC error.
TEST(FrameRepair, RepairedFrameCountsAsGood) {
  const std::vector<std::uint8_t> sent = frame("N0CALL>APRS:repair me");
  std::vector<std::uint8_t> spoiled = sent;
  // The flip comes before encoding, so bit stuffing fits the damaged bytes and the frame arrives
  // complete, with only its FCS wrong.
  flipBit(spoiled, 150);
  HdlcBitWriter writer;
  writer.flags(2);
  writer.frame(spoiled);
  writer.flags(2);
  for (int fixBits : {0, 1}) {
    SCOPED_TRACE(fixBits);
    HdlcChain chain;
    chain.checker.setFixBits(static_cast<std::uint8_t>(fixBits));
    chain.feed(nrziLevels(writer.bits()));
    // With repair off this is {1, 0, 1}, with it on {1, 1, 0} and repaired 1. The repaired frame
    // must print the text of sent, not of the damaged bytes.
    RunCounters expected{1, fixBits, fixBits == 0 ? 1 : 0};
    expected.repaired = fixBits;
    EXPECT_EQ(chain.checker.counters(), expected);
    EXPECT_EQ(chain.checker.counters().repaired, fixBits);
    EXPECT_EQ(chain.text(), fixBits == 0 ? "" : monitorText(sent, "14:03:27"));
  }
}

}  // namespace

}  // namespace quorvel
