#include "dsp/tone_shifter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

// The amplitude of the output at hz, by correlation over the settled part.
double amplitudeAt(const std::vector<float>& out, double rate, double hz, std::size_t from) {
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = from; i < out.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    re += static_cast<double>(out[i]) * std::cos(phase);
    im += static_cast<double>(out[i]) * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(out.size() - from);
}

// A tone through the shifter in blocks of an awkward size.
std::vector<float> shifted(const ToneBand& band, double shiftHz, double rate, double toneHz) {
  ToneShifter shifter;
  EXPECT_TRUE(shifter.init(band, shiftHz, rate));
  std::vector<float> samples(static_cast<std::size_t>(rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.5 * std::cos(2.0 * std::numbers::pi * toneHz * static_cast<double>(i) / rate));
  }
  for (std::size_t at = 0; at < samples.size(); at += 999) {
    shifter.process(samples.data() + at, std::min<std::size_t>(999, samples.size() - at));
  }
  return samples;
}

TEST(ToneShifter, MovesTheHeardTonesOntoTheModesAndKeepsOutWhatWouldFoldOntoThem) {
  const ToneBand hf = *toneBandForMode(1);
  const ToneBand vhf = *toneBandForMode(3);
  struct Case {
    std::string_view name;
    ToneBand band;
    double shiftHz;
    double rate;
    double toneHz;
    double expectHz;  // 0: nothing may come out near the mode's tones
  };
  const Case kCases[] = {
      {"HF 1600 Hz onto 600 Hz", hf, 1000.0, 6000.0, 1600.0, 600.0},
      {"HF 1800 Hz onto 800 Hz", hf, 1000.0, 6000.0, 1800.0, 800.0},
      {"HF 2310 Hz onto 800 Hz", hf, 1510.0, 12000.0, 2310.0, 800.0},
      {"VHF tuned 150 Hz low, up", vhf, -150.0, 12000.0, 2050.0, 2200.0},
      // 1000 - 400 Hz: would land at -600 Hz, the mirror of the 600 Hz tone.
      {"HF image at 400 Hz", hf, 1000.0, 6000.0, 400.0, 0.0},
      {"HF below the band, 1100 Hz", hf, 1000.0, 6000.0, 1100.0, 0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> out = shifted(c.band, c.shiftHz, c.rate, c.toneHz);
    const std::size_t settled = out.size() / 4;
    if (c.expectHz > 0.0) {
      // The tone's amplitude kept, at its new frequency, and nothing left at the old one.
      EXPECT_NEAR(amplitudeAt(out, c.rate, c.expectHz, settled), 0.5, 0.01);
      EXPECT_LT(amplitudeAt(out, c.rate, c.toneHz, settled), 0.005);
    } else {
      for (double hz : {c.band.lowHz, c.band.highHz, (c.band.lowHz + c.band.highHz) / 2.0}) {
        EXPECT_LT(amplitudeAt(out, c.rate, hz, settled), 0.005) << hz;
      }
    }
  }
}

// A shifter that follows: before its first shift it only delays, by as
// many samples as it delays when shifting, so taking over costs no step in
// time; then it moves a tone anywhere within its reach.
TEST(ToneShifter, AFollowingShifterDelaysAloneUntilItsFirstShiftThenMovesTheTones) {
  const ToneBand vhf = *toneBandForMode(3);
  const double rate = 12000.0;
  for (const double offset : {-180.0, 120.0}) {
    SCOPED_TRACE(offset);
    ToneShifter shifter;
    ASSERT_TRUE(shifter.initFollowing(vhf, 0.0, 200.0, rate));
    const auto delay = static_cast<std::size_t>(std::lround(shifter.delaySeconds() * rate));
    const double toneHz = vhf.highHz + offset;
    std::vector<float> samples(static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<float>(0.5 * std::cos(2.0 * std::numbers::pi * toneHz * static_cast<double>(i) / rate));
    }
    const std::vector<float> in = samples;
    const std::size_t half = samples.size() / 2;
    for (std::size_t at = 0; at < half; at += 999)
      shifter.delayOnly(samples.data() + at, std::min<std::size_t>(999, half - at));
    for (std::size_t i = delay; i < half; ++i) ASSERT_EQ(samples[i], in[i - delay]) << i;
    shifter.setShift(offset);
    EXPECT_EQ(shifter.shiftHz(), offset);
    for (std::size_t at = half; at < samples.size(); at += 999) {
      shifter.process(samples.data() + at, std::min<std::size_t>(999, samples.size() - at));
    }
    const std::vector<float> after(samples.begin() + static_cast<std::ptrdiff_t>(half), samples.end());
    // The mixer's phase goes on from where the block starts: the tone at
    // the mode's, its amplitude kept.
    EXPECT_NEAR(amplitudeAt(after, rate, vhf.highHz, after.size() / 4), 0.5, 0.01);
    EXPECT_LT(amplitudeAt(after, rate, toneHz, after.size() / 4), 0.005);
  }
}

// Let go (a shift of 0 after one), the shifter turns the mixer's phase back
// over one block before it only delays again: the tone comes out where the
// delay alone puts it, with no step in its phase at the switch.
TEST(ToneShifter, AFollowingShifterLetGoTurnsItsPhaseBackBeforeItDelaysAlone) {
  const ToneBand vhf = *toneBandForMode(3);
  const double rate = 12000.0;
  constexpr std::size_t kBlock = 1024;
  ToneShifter shifter;
  ASSERT_TRUE(shifter.initFollowing(vhf, 0.0, 200.0, rate));
  const auto delay = static_cast<std::size_t>(std::lround(shifter.delaySeconds() * rate));
  std::vector<float> samples(12 * kBlock);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.5 * std::cos(2.0 * std::numbers::pi * vhf.lowHz * static_cast<double>(i) / rate));
  const std::vector<float> in = samples;
  float* block = samples.data();
  for (int b = 0; b < 2; ++b, block += kBlock) shifter.delayOnly(block, kBlock);
  EXPECT_FALSE(shifter.turned());
  // 37 Hz for seven blocks: the phase ends some way round.
  shifter.setShift(37.0);
  for (int b = 0; b < 7; ++b, block += kBlock) shifter.process(block, kBlock);
  ASSERT_TRUE(shifter.turned());
  shifter.setShift(0.0);
  shifter.process(block, kBlock);
  block += kBlock;
  EXPECT_FALSE(shifter.turned());
  for (int b = 0; b < 2; ++b, block += kBlock) shifter.delayOnly(block, kBlock);
  // The turning block ends on the delayed tone, and the delay alone goes on
  // from there.
  const std::size_t end = 10 * kBlock;
  for (std::size_t i = end - 32; i < end; ++i) EXPECT_NEAR(samples[i], in[i - delay], 0.02) << i;
  for (std::size_t i = end; i < samples.size(); ++i) ASSERT_EQ(samples[i], in[i - delay]) << i;
}

TEST(ToneShifter, RefusesABandThatDoesNotFitTheRate) {
  ToneShifter shifter;
  EXPECT_FALSE(shifter.init(*toneBandForMode(1), 2500.0, 6000.0));  // 3300 Hz and more at 6 kHz
  EXPECT_FALSE(shifter.init(*toneBandForMode(1), -600.0, 6000.0));  // below 0 Hz
  EXPECT_TRUE(shifter.init(*toneBandForMode(1), 1000.0, 6000.0));
}

}  // namespace

}  // namespace quorvel
