#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hdlc/fx25_code.h"
#include "hdlc/fx25_receiver.h"
#include "hdlc/hdlc_chain.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"
#include "signal/monitor_text.h"

namespace quorvel {

namespace {

// A frame of info bytes: 16 address and control bytes, FCS appended.
std::vector<std::uint8_t> frameWithInfo(std::size_t info, std::uint8_t seed = 1) {
  std::string text = "N0CALL>APRS:";
  for (std::size_t k = 0; k < info; ++k) text += static_cast<char>('a' + (k * 7 + seed) % 26);
  return withFcs(parseFrameText(text).bytes);
}

// The block of a code holding a frame that fits it: data part and check bytes.
std::vector<std::uint8_t> blockFor(const Fx25Code& code) {
  HdlcBitWriter hdlc;
  hdlc.flags(1);
  hdlc.stuffedBytes(frameWithInfo(code.dataBytes > 40 ? code.dataBytes - 40 : 0));
  hdlc.flags(1);
  Bits bits = hdlc.bits();
  EXPECT_LE(bits.size(), code.dataBytes * 8U);
  while (bits.size() < code.dataBytes * 8U) bits.push_back(1);
  std::vector<std::uint8_t> block(code.blockBytes, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    block[i / 8] = static_cast<std::uint8_t>(block[i / 8] | bits[i] << (i % 8));
  Fx25Codecs::instance().encode(code, block.data());
  return block;
}

// Distinct byte positions of the block, each XORed with a non-zero value.
void spoil(std::vector<std::uint8_t>& block, std::size_t count, std::mt19937& random) {
  std::set<std::size_t> positions;
  while (positions.size() < count) positions.insert(random() % block.size());
  for (std::size_t p : positions) block[p] = static_cast<std::uint8_t>(block[p] ^ (1 + random() % 255));
}

// Every code corrects up to half its check bytes, wherever they are, data
// or check bytes; with more, the decoder gives up or miscorrects, and the
// frame check turns the miscorrection down.
TEST(Fx25Code, CorrectsUpToHalfTheCheckBytesAndNoFalseFrameBeyond) {
  std::mt19937 random(7);
  for (const Fx25Code& code : kFx25Codes) {
    SCOPED_TRACE("tag " + std::to_string(code.tagNumber));
    const std::vector<std::uint8_t> sent = blockFor(code);
    const std::span<const std::uint8_t> dataOf(sent.data(), code.dataBytes);
    ASSERT_TRUE(holdsGoodFrame(dataOf));
    const std::size_t most = code.checkBytes / 2U;
    for (const std::size_t errors : {std::size_t{0}, std::size_t{1}, most}) {
      std::vector<std::uint8_t> block = sent;
      spoil(block, errors, random);
      EXPECT_EQ(Fx25Codecs::instance().decode(code, block.data()), static_cast<int>(errors));
      EXPECT_EQ(block, sent);
    }
    for (int trial = 0; trial < 30; ++trial) {
      std::vector<std::uint8_t> block = sent;
      spoil(block, most + 1 + static_cast<std::size_t>(trial) % 8, random);
      const bool corrected = Fx25Codecs::instance().decode(code, block.data()) >= 0;
      EXPECT_FALSE(corrected && holdsGoodFrame({block.data(), code.dataBytes}) && block != sent);
    }
  }
}

// The HDLC receiver with FX.25 in front, fed line levels.
struct Fx25Chain {
  HdlcChain hdlc;
  Fx25Receiver<decltype(hdlc.detector)> fx25{hdlc.detector};
  Fx25Chain() { fx25.reset(); }
  void feed(const Bits& bits) {
    for (std::uint8_t level : nrziLevels(bits)) fx25.feedLevel(level);
  }
  RunCounters counters() const { return hdlc.checker.counters(); }
};

Bits fx25Transmission(const std::vector<std::uint8_t>& frame, std::size_t checkBytes, std::size_t spoiled,
                      std::uint32_t seed = 3) {
  Bits block = fx25Bits(frame, checkBytes);
  // Whole bytes of the block spoiled, past the tag.
  std::mt19937 random(seed);
  std::set<std::size_t> bytes;
  while (bytes.size() < spoiled) bytes.insert(random() % ((block.size() - 64) / 8));
  for (std::size_t b : bytes) block[64 + 8 * b + random() % 8] ^= 1;
  HdlcBitWriter writer;
  writer.flags(8);
  writer.raw(block);
  writer.flags(3);
  return writer.bits();
}

// The prefiltered search finds what the full compare at every bit finds:
// on noise, and on tags with 0 to 10 wrong bits wherever they fall among
// the pieces, with the window emptied now and then (as after a block) and
// a tag close behind.
TEST(Fx25TagWindow, FindsWhatTheFullCompareFindsAtEveryBit) {
  const Fx25Codecs& codecs = Fx25Codecs::instance();
  Fx25TagWindow window(codecs);
  window.clear();
  std::mt19937_64 random(11);
  std::vector<int> foundByWrongBits(11, 0);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint64_t> bits(random() % 100);
    for (std::uint64_t& bit : bits) bit = random() & 1U;
    const int wrong = round % 11;
    std::uint64_t flips = 0;
    while (std::popcount(flips) < wrong) flips |= std::uint64_t{1} << (random() % 64);
    const std::uint64_t tag = kFx25Codes[random() % kFx25Codes.size()].tag ^ flips;
    for (int i = 0; i < 64; ++i) bits.push_back(tag >> i & 1U);
    if (round % 7 == 0) window.clear();
    for (std::size_t i = 0; i < bits.size(); ++i) {
      const Fx25Code* pushed = window.push(bits[i]);
      const Fx25Code* full = codecs.findTag(window.bits());
      ASSERT_EQ(pushed, full) << "round " << round << ", bit " << i;
      if (full != nullptr && i + 1 == bits.size()) ++foundByWrongBits[static_cast<std::size_t>(wrong)];
    }
  }
  // Each tag with up to the tolerance's wrong bits is found, none beyond.
  for (int wrong = 0; wrong <= 10; ++wrong) {
    SCOPED_TRACE(wrong);
    if (wrong <= kFx25TagTolerance) {
      EXPECT_GT(foundByWrongBits[static_cast<std::size_t>(wrong)], 1800);
    } else {
      EXPECT_EQ(foundByWrongBits[static_cast<std::size_t>(wrong)], 0);
    }
  }
}

// Pushed in runs of any length, the window stops at each bit where pushing
// bit by bit finds a tag, and holds the same bits between.
TEST(Fx25TagWindow, PushRunStopsWherePushFindsATag) {
  const Fx25Codecs& codecs = Fx25Codecs::instance();
  Fx25TagWindow single(codecs);
  Fx25TagWindow runs(codecs);
  single.clear();
  runs.clear();
  std::mt19937_64 random(12);
  std::vector<std::uint64_t> bits;
  for (int round = 0; round < 3000; ++round) {
    for (std::size_t i = random() % 120; i > 0; --i) bits.push_back(random() & 1U);
    std::uint64_t flips = 0;
    while (std::popcount(flips) < round % 10) flips |= std::uint64_t{1} << (random() % 64);
    const std::uint64_t tag = kFx25Codes[random() % kFx25Codes.size()].tag ^ flips;
    for (int i = 0; i < 64; ++i) bits.push_back(tag >> i & 1U);
  }
  std::vector<std::size_t> foundSingly;
  std::vector<std::uint64_t> windows;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (single.push(bits[i]) != nullptr) foundSingly.push_back(i);
    windows.push_back(single.bits());
  }
  std::vector<std::size_t> foundInRuns;
  std::size_t i = 0;
  while (i < bits.size()) {
    const std::size_t count = std::min<std::size_t>(bits.size() - i, 1 + random() % Fx25TagWindow::kRunMax);
    std::uint64_t run = 0;
    for (std::size_t k = 0; k < count; ++k) run = run << 1 | bits[i + k];
    const std::size_t pushed = runs.pushRun(run, count);
    i += pushed;
    if (pushed < count) {
      ASSERT_NE(runs.push(bits[i]), nullptr) << "bit " << i;
      foundInRuns.push_back(i++);
    }
    if (i > 0) {
      ASSERT_EQ(runs.bits(), windows[i - 1]) << "bit " << i;
    }
  }
  EXPECT_EQ(foundInRuns, foundSingly);
  EXPECT_GT(foundSingly.size(), 2000U);
}

// A transmission is one frame, printed once, whether the block was intact
// (the plain receiver could have read it too) or needed correcting; beyond
// the code's strength it is dropped and counted, and the plain receiver
// still judges the bits.
TEST(Fx25Receiver, DecodesEachTransmissionOnce) {
  const std::vector<std::uint8_t> frame = frameWithInfo(30);
  struct Case {
    std::size_t checkBytes;
    std::size_t spoiled;
    bool recovered;
  };
  for (const Case& c :
       {Case{16, 0, true}, Case{16, 8, true}, Case{32, 16, true}, Case{64, 32, true}, Case{16, 12, false}}) {
    SCOPED_TRACE(std::to_string(c.checkBytes) + " check bytes, " + std::to_string(c.spoiled) + " spoiled");
    Fx25Chain chain;
    chain.feed(fx25Transmission(frame, c.checkBytes, c.spoiled));
    chain.fx25.finish();
    const Fx25Counters& fx = chain.fx25.counters();
    EXPECT_EQ(fx.tags, 1);
    EXPECT_EQ(fx.recovered, c.recovered ? 1 : 0);
    EXPECT_EQ(fx.dropped, c.recovered ? 0 : 1);
    if (c.recovered) {
      EXPECT_EQ(fx.symbolsCorrected, static_cast<int>(c.spoiled));
      EXPECT_EQ(chain.counters(), (RunCounters{1, 1, 0}));
      EXPECT_EQ(chain.hdlc.text(), monitorText(frame, "14:03:27"));
    } else {
      EXPECT_EQ(chain.counters().good, 0);
    }
  }
}

// A tag's pattern inside an ordinary frame, a tag followed by garbage, a tag
// at the end of the input: nothing is made up, the ordinary frame is still
// received, and the blocks are counted.
TEST(Fx25Receiver, BadBlocksAreDroppedAndCounted) {
  const std::vector<std::uint8_t> plain = frameWithInfo(20);
  // Tag 4 has no run of five 1 bits, so stuffing leaves it as it is.
  const Fx25Code& unstuffed = kFx25Codes[3];
  std::vector<std::uint8_t> content = parseFrameText("N0CALL>APRS:xx").bytes;
  for (unsigned k = 0; k < 8; ++k) content.push_back(static_cast<std::uint8_t>(unstuffed.tag >> (8 * k)));
  content.insert(content.end(), 300, 0x55);
  const std::vector<std::uint8_t> withTag = withFcs(content);
  std::mt19937 random(11);
  Bits garbage = fx25Bits(plain, 64);
  for (std::size_t i = 64; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(random() & 1U);
  const Bits tagOnly(garbage.begin(), garbage.begin() + 64);

  struct Case {
    std::string name;
    Bits bits;
    Fx25Counters fx25;
    RunCounters counters;
  };
  HdlcBitWriter inFrame;
  inFrame.flags(4);
  inFrame.frame(withTag);
  inFrame.flags(4);
  HdlcBitWriter noBlock;
  noBlock.flags(4);
  noBlock.raw(garbage);
  noBlock.flags(4);
  noBlock.frame(plain);
  noBlock.flags(2);
  HdlcBitWriter atEnd;
  atEnd.flags(4);
  atEnd.frame(plain);
  atEnd.flags(2);
  atEnd.raw(tagOnly);
  atEnd.flags(3);
  const std::vector<Case> cases = {
      {"tag inside a frame", inFrame.bits(), {1, 0, 0, 1, 0}, {1, 1, 0}},
      {"garbage after a tag", noBlock.bits(), {1, 0, 0, 1, 0}, {-1, 1, 0}},
      {"tag at the end", atEnd.bits(), {1, 0, 0, 0, 1}, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fx25Chain chain;
    chain.feed(c.bits);
    chain.fx25.finish();
    const Fx25Counters& fx = chain.fx25.counters();
    EXPECT_EQ(fx.tags, c.fx25.tags);
    EXPECT_EQ(fx.recovered, c.fx25.recovered);
    EXPECT_EQ(fx.dropped, c.fx25.dropped);
    EXPECT_EQ(fx.cutShort, c.fx25.cutShort);
    EXPECT_EQ(chain.counters().good, c.counters.good);
    EXPECT_EQ(chain.counters().crcErrors, 0);
    if (c.counters.total >= 0) {
      EXPECT_EQ(chain.counters().total, c.counters.total);
    }
  }
}

}  // namespace

}  // namespace quorvel
