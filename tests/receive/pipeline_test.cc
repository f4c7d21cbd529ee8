// Generator to receiver round trips through the production chain: frames as
// line levels, AFSK, intervals, the pipeline, the log.

#include "receive/pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "demod/recorders.h"
#include "output/frame_monitor.h"
#include "signal/afsk_generator.h"
#include "signal/afsk_signal.h"
#include "signal/monitor_text.h"
#include "signal/random_frame_maker.h"
#include "support/fakes.h"

namespace quorvel {

namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;

Frames randomFrames(std::uint64_t seed, std::size_t count, std::size_t minInfo, std::size_t maxInfo) {
  RandomFrameMaker maker(seed);
  Frames frames;
  for (std::size_t k = 0; k < count; ++k) frames.push_back(maker.nextFrame(minInfo, maxInfo));
  return frames;
}

struct Decoded {
  std::string log;
  RunCounters counters;
  std::vector<std::string> overloads;
  // Frames of the list whose printed lines appear in the log.
  std::size_t found(const Frames& frames) const {
    std::size_t n = 0;
    for (const auto& frame : frames) {
      if (log.find(monitorText(frame, "14:03:27")) != std::string::npos) ++n;
    }
    return n;
  }
};

Decoded decode(int mode, const std::vector<Tick>& intervals, std::uint8_t logBadFrames = 0) {
  MemoryLogFiles files;
  FixedClock clock;
  LogStream log(files, clock);
  OverloadRecorder report;
  log.open("con");
  FrameMonitor monitor(log);
  auto pipeline = std::make_unique<Pipeline>(monitor, report);
  pipeline->init(deriveTiming(*findPacketMode(mode)), logBadFrames);
  pipeline->feed(intervals.data(), intervals.size());
  log.flush();
  return {files.consoleFile.text, pipeline->counters(), report.lines};
}

std::vector<Tick> transmit(int mode, const Frames& frames, const TransmissionLayout& layout,
                           const AfskOptions& afsk = {}, const CaptureEffects& effects = {}) {
  return afskIntervals(*afskTonesForMode(mode), transmissionBursts(frames, layout), afsk, effects);
}

std::string expectedLog(const Frames& frames) {
  std::string text;
  for (const auto& frame : frames) text += monitorText(frame, "14:03:27");
  return text;
}

// Frames leave the chain as values: the bytes sent, FCS included, the time
// their closing flag was found (the sum of the intervals so far) and where
// they were heard.
TEST(Pipeline, FramesLeaveAsValuesStampedWithTimeAndOrigin) {
  struct Kept {
    std::vector<std::uint8_t> bytes;
    bool fcsOk;
    std::int64_t ticks;
    int chain, channel;
  };
  struct Keeper final : FrameSink {
    std::vector<Kept> frames;
    void frameReceived(const Frame& f) override {
      frames.push_back({{f.bytes.begin(), f.bytes.end()}, f.fcsOk, f.ticks, f.chain, f.channel});
    }
  } keeper;
  const Frames frames = randomFrames(7, 3, 0, 40);
  const std::vector<Tick> intervals = transmit(3, frames, {});
  std::int64_t total = 0;
  for (Tick t : intervals) total += t;
  OverloadRecorder report;
  auto pipeline = std::make_unique<Pipeline>(keeper, report);
  pipeline->init(deriveTiming(*findPacketMode(3)), 0);
  pipeline->setOrigin(2, 4);
  pipeline->feed(intervals.data(), intervals.size());
  ASSERT_EQ(keeper.frames.size(), frames.size());
  std::int64_t previous = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    const Kept& kept = keeper.frames[k];
    EXPECT_EQ(kept.bytes, frames[k]);
    EXPECT_TRUE(kept.fcsOk);
    EXPECT_GT(kept.ticks, previous);
    EXPECT_LE(kept.ticks, total);
    EXPECT_EQ(kept.chain, 2);
    EXPECT_EQ(kept.channel, 4);
    previous = kept.ticks;
  }
}

// FX.25 frames through the whole receiver: each once, with the symbols
// corrected on the frame value and the time its closing flag came off the
// line, as the plain receiver would have found it; with FX.25 off a spoiled
// block is lost.
TEST(Pipeline, Fx25FramesCorrectedOnceAtTheirTime) {
  struct Kept {
    std::vector<std::uint8_t> bytes;
    bool fcsOk;
    std::int64_t ticks;
    int fx25Corrected;
  };
  struct Keeper final : FrameSink {
    std::vector<Kept> frames;
    void frameReceived(const Frame& f) override {
      frames.push_back({{f.bytes.begin(), f.bytes.end()}, f.fcsOk, f.ticks, f.fx25Corrected});
    }
  };
  const Frames frames = randomFrames(5, 4, 10, 150);
  TransmissionLayout layout;
  layout.silenceSeconds = 0.2;
  layout.fx25CheckBytes = 32;
  auto bursts = transmissionBursts(frames, layout);
  auto spoiled = bursts;
  // One wrong line level spoils two adjacent bits: bytes 2, 9 and 15 of
  // each block (after 32 preamble flags and the 64-bit tag).
  for (auto& levels : spoiled) {
    for (std::size_t b : {2, 9, 15}) levels[320 + 8 * b + 3] ^= 1;
  }
  const AfskTones tones = *afskTonesForMode(3);
  const auto run = [&](const decltype(bursts)& sent, bool fx25) {
    Keeper keeper;
    OverloadRecorder report;
    auto pipeline = std::make_unique<Pipeline>(keeper, report);
    pipeline->init(deriveTiming(*findPacketMode(3)), 0);
    pipeline->setFx25(fx25);
    const std::vector<Tick> intervals = afskIntervals(tones, sent, {}, {});
    pipeline->feed(intervals.data(), intervals.size());
    pipeline->finish();
    EXPECT_EQ(pipeline->counters().good, static_cast<int>(keeper.frames.size()));
    return keeper.frames;
  };
  const std::vector<Kept> plain = run(bursts, false);
  const std::vector<Kept> intact = run(bursts, true);
  const std::vector<Kept> corrected = run(spoiled, true);
  ASSERT_EQ(plain.size(), frames.size());
  ASSERT_EQ(intact.size(), frames.size());
  ASSERT_EQ(corrected.size(), frames.size());
  EXPECT_TRUE(run(spoiled, false).empty());
  const double bitTicks = 2.0 * deriveTiming(*findPacketMode(3)).halfBitTicks;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(plain[k].fx25Corrected, -1);
    EXPECT_EQ(intact[k].fx25Corrected, 0);
    EXPECT_EQ(corrected[k].fx25Corrected, 3);
    EXPECT_EQ(corrected[k].bytes, frames[k]);
    EXPECT_NEAR(static_cast<double>(intact[k].ticks), static_cast<double>(plain[k].ticks), 2.0 * bitTicks);
    EXPECT_NEAR(static_cast<double>(corrected[k].ticks), static_cast<double>(plain[k].ticks), 2.0 * bitTicks);
  }
}

TEST(Pipeline, CleanRoundTripsInAllModes) {
  struct Case {
    std::string_view name;
    TransmissionLayout layout;
  };
  const std::vector<Case> cases = {
      {"four flags between frames", {32, 4, 2, 0}},
      {"one flag between frames", {32, 1, 2, 0}},
      {"a burst per frame with silence between", {32, 4, 2, 0.3}},
  };
  for (int mode = 1; mode <= 3; ++mode) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ": " << c.name);
      const Frames frames = randomFrames(static_cast<std::uint64_t>(mode), 12, 0, 300);
      const Decoded d = decode(mode, transmit(mode, frames, c.layout));
      EXPECT_EQ(d.log, expectedLog(frames));
      EXPECT_EQ(d.counters.total, 12);
      EXPECT_EQ(d.counters.good, 12);
      EXPECT_EQ(d.counters.crcErrors, 0);
      EXPECT_TRUE(d.overloads.empty());
    }
  }
}

TEST(Pipeline, BitRateTolerance) {
  // At 1% off nominal the loop keeps pace: every frame of random data, four
  // flags between frames. At 2% it does not: most frames of 64 data bytes
  // or more are lost (short ones still get through often).
  for (int mode = 1; mode <= 3; ++mode) {
    for (double error : {1.0, -1.0}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << error << "%");
      const Frames frames = randomFrames(77, 100, 0, 128);
      AfskOptions afsk;
      afsk.bitRateErrorPercent = error;
      EXPECT_EQ(decode(mode, transmit(mode, frames, {}, afsk)).found(frames), frames.size());
    }
    for (double error : {2.0, -2.0}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << error << "%");
      const Frames frames = randomFrames(78, 50, 64, 128);
      AfskOptions afsk;
      afsk.bitRateErrorPercent = error;
      EXPECT_LT(decode(mode, transmit(mode, frames, {}, afsk)).found(frames), frames.size() / 4);
    }
  }
}

TEST(Pipeline, TimingJitter) {
  struct Case {
    int mode;
    double jitterTicks;  // standard deviation per transition
    std::size_t least;
    std::size_t most;
  };
  // A few percent of a half cycle costs nothing; near a sixth of the upper
  // tone's half cycle frames start to go; the band is for that case.
  const std::vector<Case> cases = {
      {1, 80, 40, 40},
      {2, 20, 40, 40},
      {3, 20, 40, 40},
      {3, 40, 8, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", jitter " << c.jitterTicks);
    const Frames frames = randomFrames(5, 40, 0, 128);
    CaptureEffects effects;
    effects.jitterTicks = c.jitterTicks;
    effects.seed = 3;
    const std::size_t found = decode(c.mode, transmit(c.mode, frames, {}, {}, effects)).found(frames);
    EXPECT_GE(found, c.least);
    EXPECT_LE(found, c.most);
  }
}

TEST(Pipeline, OverloadsAreReportedAndTheRunGoesOn) {
  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    // A burst of frames, 40 transitions 2 ticks apart (chatter that
    // overloads the discriminator), another burst of frames.
    const Frames before = randomFrames(10, 5, 0, 64);
    const Frames after = randomFrames(11, 5, 0, 64);
    std::vector<Tick> intervals = transmit(mode, before, {});
    intervals.insert(intervals.end(), 40, 2);
    const std::vector<Tick> rest = transmit(mode, after, {});
    intervals.insert(intervals.end(), rest.begin(), rest.end());
    const Decoded d = decode(mode, intervals);
    EXPECT_EQ(d.found(before), before.size());
    EXPECT_EQ(d.found(after), after.size());
    ASSERT_FALSE(d.overloads.empty());
    EXPECT_EQ(d.overloads.front(), "Fatal: Modem FIFO overloaded !");
  }
  // Random chatter of the comparator: the frames it hits are lost, the
  // others are decoded, and each overload has its line.
  const Frames frames = randomFrames(6, 50, 0, 128);
  CaptureEffects effects;
  effects.chatterProbability = 0.001;
  effects.chatterPairs = 20;
  effects.chatterSpacingTicks = 2;
  effects.seed = 4;
  const Decoded d = decode(3, transmit(3, frames, {}, {}, effects), 1);
  EXPECT_GE(d.found(frames), 35u);
  EXPECT_LT(d.found(frames), frames.size());
  EXPECT_GT(d.overloads.size(), 10u);
  EXPECT_EQ(static_cast<std::size_t>(d.counters.good), d.found(frames));
  EXPECT_GT(d.counters.crcErrors, 0);
  EXPECT_NE(d.log.find("^^^ CRC failed !!!"), std::string::npos);
}

}  // namespace

}  // namespace quorvel
