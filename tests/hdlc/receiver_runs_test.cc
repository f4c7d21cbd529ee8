#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hdlc/decision_margins.h"
#include "hdlc/frame_assembler.h"
#include "hdlc/frame_checker.h"
#include "hdlc/fx25_receiver.h"
#include "hdlc/nrzi_flag_detector.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"

namespace quorvel {

namespace {

// The HDLC receiver with FX.25 in front, recording each flag and frame with
// the position of the level being fed as its driver last set it: a frame
// handed on in a bulk step, where no level's time is set, shows as one
// found at the wrong level.
struct Receiver {
  struct Events {
    std::size_t* position;
    // The block being played to the plain receiver, if any.
    std::function<std::string()> replay;
    std::vector<std::string> seen = {};
    void flag() { seen.push_back("flag@" + std::to_string(*position)); }
    void frameReceived(Frame& frame) { seen.push_back(describe("frame", frame)); }
    void frameDropped(Frame& frame) { seen.push_back(describe("dropped", frame)); }
    std::string describe(const char* what, const Frame& frame) const {
      std::string text = std::string(what) + "@" + std::to_string(*position) + (frame.fcsOk ? " ok " : " bad ") +
                         replay() + " repaired " + std::to_string(frame.repairedBits) + ":";
      for (std::uint8_t byte : frame.bytes) text += std::to_string(byte) + ",";
      return text;
    }
  };

  std::size_t position = 0;
  Events events{&position, {}};
  FrameAssembler assembler;
  FrameChecker<Events> checker{assembler.buffer(), events};
  NrziFlagDetector<FrameAssembler, FrameChecker<Events>> detector{assembler, checker};
  Fx25Receiver<NrziFlagDetector<FrameAssembler, FrameChecker<Events>>> fx25{detector};

  DecisionMargins margins;

  // With repair, each level has a margin (offered before it is fed).
  Receiver(bool loneFlags, bool fx25On, bool repair) {
    if (repair) {
      detector.setMargins(&margins);
      checker.setMargins(&margins);
      checker.setFixBits(2);
    }
    events.replay = [this] {
      return std::to_string(fx25.replayCorrected()) + "/" + std::to_string(fx25.replayLagBits());
    };
    detector.reset();
    fx25.reset();
    fx25.setEnabled(fx25On);
    detector.setLoneFlags(loneFlags);
    checker.setLogBadFrames(1);
  }
};

std::vector<std::uint8_t> frameWithInfo(std::size_t info, unsigned seed) {
  std::string text = "N0CALL>APRS:";
  for (std::size_t k = 0; k < info; ++k) text += static_cast<char>('a' + (k * 7 + seed) % 26);
  return withFcs(parseFrameText(text).bytes);
}

// Line levels holding everything the receiver tells apart: noise, flag
// runs, frames whole, spoiled and aborted, runs of ones, one over-long
// frame, FX.25 blocks intact, spoiled beyond repair and cut short by the end.
std::vector<std::uint8_t> mixedLine(std::uint32_t seed) {
  std::mt19937 random(seed);
  HdlcBitWriter writer;
  const auto noise = [&](std::size_t count) {
    Bits bits(count);
    for (auto& bit : bits) bit = static_cast<std::uint8_t>(random() & 1U);
    writer.raw(bits);
  };
  for (int part = 0; part < 60; ++part) {
    noise(random() % 400);
    writer.flags(1 + random() % 12);
    const auto frame = frameWithInfo(random() % 120, static_cast<unsigned>(part));
    switch (part % 6) {
      case 0:
        writer.frame(frame);
        break;
      case 1: {
        FrameFaults faults;
        faults.wrongFcs = true;
        writer.frame(frame, faults);
        break;
      }
      case 2: {
        FrameFaults faults;
        faults.abort = true;
        faults.abortAfterByte = 5 + random() % 10;
        writer.frame(frame, faults);
        break;
      }
      case 3: {
        Bits block = fx25Bits(frame, 16U << (random() % 3));
        // Some blocks spoiled past repair in their data part.
        if (random() % 2 == 0)
          for (std::size_t b = 0; b < 40; ++b) block[64 + b * 11] ^= 1;
        writer.raw(block);
        break;
      }
      case 4:
        writer.raw(Bits(7 + random() % 30, 1));
        break;
      default:
        writer.sharedZeroFlags(1 + random() % 4);
        writer.frame(frame);
        break;
    }
    writer.flags(1 + random() % 3);
  }
  FrameFaults longFrame;
  longFrame.padToBytes = 1100;
  writer.frame(frameWithInfo(10, 1), longFrame);
  writer.flags(2);
  writer.frame(frameWithInfo(30, 2));
  writer.flags(2);
  writer.raw(fx25Bits(frameWithInfo(40, 3), 32));
  return nrziLevels(writer.bits());
}

}  // namespace

// Fed in runs of any length, as the decision queue feeds it (feedRun up to
// the level that needs feedLevel, that one with its position set), the
// receiver finds every flag and frame that feeding level by level finds, at
// the same level, with the same counters and the same state after.
TEST(ReceiverRuns, FindWhatLevelByLevelFinds) {
  for (const bool loneFlags : {false, true}) {
    for (const bool fx25On : {true, false}) {
      for (const bool repair : {false, true}) {
        SCOPED_TRACE(std::string(loneFlags ? "lone flags" : "whole flags") + (fx25On ? ", FX.25" : ", plain") +
                     (repair ? ", repair" : ""));
        std::vector<std::uint8_t> levels = mixedLine(loneFlags ? 5 : 6);
        // Some wrong decisions, the least sure, for repair to find.
        std::vector<std::uint8_t> margins(levels.size());
        std::mt19937 random(9);
        for (auto& margin : margins) margin = static_cast<std::uint8_t>(20 + random() % 235);
        for (int wrong = 0; wrong < 25; ++wrong) {
          const std::size_t at = random() % levels.size();
          levels[at] ^= 1;
          margins[at] = 0;
        }
        Receiver single(loneFlags, fx25On, repair);
        for (std::size_t i = 0; i < levels.size(); ++i) {
          single.position = i;
          *single.margins.pending() = margins[i];
          single.fx25.feedLevel(levels[i]);
        }
        single.fx25.finish();
        Receiver runs(loneFlags, fx25On, repair);
        std::size_t i = 0;
        while (i < levels.size()) {
          const std::size_t end = std::min(levels.size(), i + 1 + random() % 300);
          while (i < end) {
            i += runs.fx25.feedRun(&levels[i], end - i, repair ? &margins[i] : nullptr);
            if (i == end) break;
            runs.position = i;
            *runs.margins.pending() = margins[i];
            runs.fx25.feedLevel(levels[i]);
            ++i;
          }
        }
        runs.fx25.finish();
        EXPECT_EQ(runs.events.seen, single.events.seen);
        EXPECT_GT(single.checker.counters().good, 10U);
        if (fx25On) {
          EXPECT_GT(single.fx25.counters().recovered + single.fx25.counters().dropped, 5U);
        }
        if (repair) {
          EXPECT_GT(single.checker.counters().repaired, 0U);
        }
        EXPECT_EQ(runs.checker.counters().total, single.checker.counters().total);
        EXPECT_EQ(runs.checker.counters().crcErrors, single.checker.counters().crcErrors);
        EXPECT_EQ(runs.checker.counters().repaired, single.checker.counters().repaired);
        EXPECT_EQ(runs.fx25.counters().tags, single.fx25.counters().tags);
        EXPECT_EQ(runs.fx25.counters().cutShort, single.fx25.counters().cutShort);
        EXPECT_EQ(runs.detector.history(), single.detector.history());
        EXPECT_EQ(runs.detector.skipCount(), single.detector.skipCount());
        for (std::size_t back = 0; back < 3000; back += 7) {
          ASSERT_EQ(runs.margins.back(back), single.margins.back(back)) << back;
        }
      }
    }
  }
}

// A byte-wide unstuffing step leaves the buffer as bit by bit does, from
// every run of ones before it, including where the byte voids the frame or
// fills its last byte.
TEST(FrameAssembler, FeedBitsIsFeedBitForEachBit) {
  std::mt19937_64 random(4);
  for (int round = 0; round < 3000; ++round) {
    FrameAssembler bulk;
    FrameAssembler single;
    bulk.reset();
    single.reset();
    // Most rounds near the longest frame, where the 1025th byte voids it.
    const std::size_t lead = round % 3 == 0 ? 0 : kMaxFrameBytes * 8 - 40;
    for (std::size_t k = 0; k < lead; ++k) {
      const auto bit = static_cast<std::uint8_t>(k % 3 == 0 ? 0 : 1);
      bulk.feedBit(bit);
      single.feedBit(bit);
    }
    for (int step = 0; step < 12; ++step) {
      // In half the rounds ones likelier than zeros, so that runs of five
      // and six come often.
      const std::uint64_t bits = round % 2 == 0 ? random() : random() | random();
      const std::size_t count = random() % 65;
      bulk.feedBits(bits, count);
      for (std::size_t k = count; k > 0; --k) single.feedBit(static_cast<std::uint8_t>((bits >> (k - 1)) & 1U));
      const FrameBuffer& a = bulk.buffer();
      const FrameBuffer& b = single.buffer();
      ASSERT_EQ(a.aborted, b.aborted) << "round " << round << ", step " << step;
      ASSERT_EQ(a.length, b.length);
      ASSERT_EQ(a.bitCount, b.bitCount);
      ASSERT_EQ(a.shiftReg, b.shiftReg);
      ASSERT_EQ(a.onesRun, b.onesRun);
      ASSERT_TRUE(std::equal(a.data.begin(), a.data.begin() + a.length, b.data.begin()));
    }
  }
}

}  // namespace quorvel
