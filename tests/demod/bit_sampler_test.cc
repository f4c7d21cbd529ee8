#include "demod/bit_sampler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "demod/delay_discriminator.h"
#include "demod/recorders.h"

namespace quorvel {

namespace {

struct Sampler {
  LevelRecorder out;
  OverloadRecorder report;
  BitSampler<LevelRecorder> stage{out, report};

  Sampler(Tick window, Tick halfBit) { stage.init(window, halfBit); }
};

TEST(BitSampler, DivisionBy8TruncatesTowardZero) {
  struct Case {
    std::int16_t value;
    std::int16_t quotient;
  };
  for (const Case& c :
       std::vector<Case>{{0, 0}, {7, 0}, {8, 1}, {15, 1}, {-7, 0}, {-8, -1}, {-15, -1}, {-16, -2}, {-32768, -4096}}) {
    EXPECT_EQ(divideBy8TowardZero(c.value), c.quotient) << c.value;
  }
  // Every value against the plain division of the wider type.
  for (int v = -32768; v <= 32767; ++v) {
    ASSERT_EQ(divideBy8TowardZero(static_cast<std::int16_t>(v)), v / 8) << v;
  }
}

TEST(BitSampler, InitFromTheModeTimings) {
  Sampler hf(3410, 1989);
  EXPECT_EQ(hf.stage.threshold(), 1705);
  EXPECT_EQ(hf.stage.ticksToSample(), 1989);
  Sampler vhf(1053, 497);
  EXPECT_EQ(vhf.stage.threshold(), 526);
  EXPECT_EQ(vhf.stage.samplePeriod(), 497);
}

TEST(BitSampler, WorkedExampleInMode3) {
  struct Row {
    std::string_view what;
    std::vector<Segment> segments;  // fed in order
    Tick ticksToSample;
    std::vector<std::uint8_t> levelsHandedOut;
    std::uint8_t phase;
    std::int16_t lastValue;
    std::uint8_t lastLevel;
  };
  // The 800-tick Segment of the example, once whole and once cut where the
  // sampler cuts it: both must give the same samples, and the cut one shows
  // the corrected spacing right after sample 2.
  const std::vector<Row> whole = {
      {"(1, 300) pushed whole", {{1, 300}}, 197, {}, 0, 0, 0},
      {"(1, 197) reaches sample 0", {{1, 197}}, 497, {}, 1, -29, 0},
      {"(0, 400) pushed whole", {{0, 400}}, 97, {}, 1, -29, 0},
      {"(1, 800): samples 1 and 2, then 206 ticks", {{1, 800}}, 282, {0}, 1, 127, 1},
  };
  const std::vector<Row> cut = {
      {"(1, 300)", {{1, 300}}, 197, {}, 0, 0, 0},
      {"(1, 197)", {{1, 197}}, 497, {}, 1, -29, 0},
      {"(0, 400)", {{0, 400}}, 97, {}, 1, -29, 0},
      {"(1, 97) reaches sample 1", {{1, 97}}, 497, {0}, 0, 68, 1},
      {"(1, 497) reaches sample 2, e = -68", {{1, 497}}, 488, {0}, 1, 127, 1},
      {"(1, 206)", {{1, 206}}, 282, {0}, 1, 127, 1},
  };
  for (const auto* rows : {&whole, &cut}) {
    Sampler s(1053, 497);
    for (const Row& row : *rows) {
      SCOPED_TRACE(row.what);
      for (Segment seg : row.segments) s.stage.feedSegment(seg);
      EXPECT_EQ(s.stage.ticksToSample(), row.ticksToSample);
      EXPECT_EQ(s.out.levels, row.levelsHandedOut);
      EXPECT_EQ(s.stage.phase(), row.phase);
      EXPECT_EQ(s.stage.lastValue(), row.lastValue);
      EXPECT_EQ(s.stage.lastLevel(), row.lastLevel);
    }
  }
}

TEST(BitSampler, CorrectionTable) {
  // Three samples fed straight in: an even one, the odd one whose value is
  // the error, and an even one whose level differs from the first. The
  // spacing (not reloaded here) shows the correction.
  struct Case {
    int e;
    int change;
  };
  const std::vector<Case> cases = {
      {-1, 0},  {0, 0},   {1, 0},   {2, 1},    {7, 1},    {8, 2},    {15, 2},   {16, 3},     {23, 3},
      {-2, -1}, {-7, -1}, {-8, -2}, {-15, -2}, {-16, -3}, {-23, -3}, {527, 66}, {-526, -66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e);
    Sampler s(1053, 497);
    const int threshold = 526;
    if (c.e >= 0) {
      // The decision falls from 1 to 0; the odd sample saw value e.
      s.stage.sample(static_cast<Tick>(threshold + 100));
      s.stage.sample(static_cast<Tick>(threshold + c.e));
      s.stage.sample(static_cast<Tick>(threshold));
    } else {
      // The decision rises; the odd sample saw value -e.
      s.stage.sample(static_cast<Tick>(threshold));
      s.stage.sample(static_cast<Tick>(threshold - c.e));
      s.stage.sample(static_cast<Tick>(threshold + 100));
    }
    EXPECT_EQ(s.stage.ticksToSample() - 497, c.change);
  }
  // The largest error of mode 1.
  Sampler hf(3410, 1989);
  hf.stage.sample(3410);
  hf.stage.sample(3410);
  hf.stage.sample(1705);
  EXPECT_EQ(hf.stage.ticksToSample() - 1989, 214);
}

TEST(BitSampler, NoCorrectionWithoutAChangeOfDecision) {
  Sampler s(1053, 497);
  s.stage.sample(1000);  // level 1
  s.stage.sample(1000);  // odd: value 474
  s.stage.sample(1000);  // level 1 again
  EXPECT_EQ(s.stage.ticksToSample(), 497);
  EXPECT_EQ(s.out.levels, (std::vector<std::uint8_t>{1}));
}

TEST(BitSampler, ValueZeroIsLevelZero) {
  Sampler s(1053, 497);
  s.stage.sample(526);
  EXPECT_EQ(s.stage.lastValue(), 0);
  EXPECT_EQ(s.stage.lastLevel(), 0);
  s.stage.sample(527);
  EXPECT_EQ(s.stage.lastLevel(), 1);
}

TEST(BitSampler, SampleInstants) {
  struct Case {
    std::string_view name;
    Segment segment;
    std::uint8_t phaseAfter;
    Tick ticksToSampleAfter;
  };
  const std::vector<Case> cases = {
      {"an empty Segment does nothing", {1, 0}, 0, 497},
      {"one tick short of the instant: no sample", {1, 496}, 0, 1},
      {"ending at the instant: sampled at its end", {1, 497}, 1, 497},
      {"two spacings and a remainder", {0, 1000}, 0, 491},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sampler s(1053, 497);
    const std::uint16_t writeBefore = s.stage.filter().writeIndex();
    s.stage.feedSegment(c.segment);
    EXPECT_EQ(s.stage.phase(), c.phaseAfter);
    EXPECT_EQ(s.stage.ticksToSample(), c.ticksToSampleAfter);
    if (c.segment.duration == 0) {
      EXPECT_EQ(s.stage.filter().writeIndex(), writeBefore);
    }
  }
}

TEST(BitSampler, LongSilenceAfterASteadyToneIsWorkedOffInOneCall) {
  // Discriminator and sampler of mode 3; a steady 2200 Hz tone, then the
  // longest interval the capture delivers.
  OverloadRecorder report;
  LevelRecorder levels;
  BitSampler<LevelRecorder> sampler(levels, report);
  DelayDiscriminator<BitSampler<LevelRecorder>> discriminator(sampler, report);
  discriminator.init(527);
  sampler.init(1053, 497);
  for (int i = 0; i < 400; ++i) discriminator.feedInterval(271);
  levels.levels.clear();
  discriminator.feedInterval(32767);
  // 65 or 66 samples, so 32 or 33 decisions; the discriminator's output is 0
  // from one delay into the silence on, and the filter is low one window later.
  ASSERT_GE(levels.levels.size(), 32u);
  ASSERT_LE(levels.levels.size(), 33u);
  for (std::size_t i = 2; i < levels.levels.size(); ++i) EXPECT_EQ(levels.levels[i], 0) << i;
  EXPECT_TRUE(report.lines.empty());
}

}  // namespace

}  // namespace quorvel
