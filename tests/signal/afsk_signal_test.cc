/*
 * Checks the synthetic AFSK source step by step: the tone pair of a mode, a phase model that turns
 * line levels into exact zero crossings, the placing of bursts in time, and the conversion of
 * crossings to timer ticks and then to intervals. Capture effects are applied to the list of
 * transition ticks, between the ideal signal and the intervals. Expected values come from closed
 * formulas, so most checks need no stored data.
 */
#include "signal/afsk_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace quorvel {

namespace {

// The standard fixes the output of mt19937, so a seed yields the same levels on every platform.
std::vector<std::uint8_t> randomLevels(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> levels(n);
  for (auto& l : levels) l = static_cast<std::uint8_t>(random() & 1);
  return levels;
}

// The tones are centre plus and minus deviation: 700 ± 100 Hz, 1700 ± 400 Hz and 1700 ± 500 Hz.
TEST(AfskSignal, TonesOfTheThreeModes) {
  EXPECT_EQ(afskTonesForMode(1)->lowHz, 600);
  EXPECT_EQ(afskTonesForMode(1)->highHz, 800);
  EXPECT_EQ(afskTonesForMode(1)->baud, 300);
  EXPECT_EQ(afskTonesForMode(2)->lowHz, 1300);
  EXPECT_EQ(afskTonesForMode(2)->highHz, 2100);
  EXPECT_EQ(afskTonesForMode(3)->lowHz, 1200);
  EXPECT_EQ(afskTonesForMode(3)->highHz, 2200);
  EXPECT_EQ(afskTonesForMode(3)->baud, 1200);
  EXPECT_FALSE(afskTonesForMode(4).has_value());
}

TEST(AfskSignal, CrossingsLieExactlyOnHalfCyclesOfAContinuousPhase) {
  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE(mode);
    const AfskTones tones = *afskTonesForMode(mode);
    const AfskPhaseModel model(tones, randomLevels(300, 5), 1.0 / tones.baud, 0.3);
    const std::vector<double> crossings = model.crossingSeconds();
    // Consecutive half cycles, none skipped or doubled at a bit boundary.
    const double first = std::ceil(2.0 * 0.3);
    // A crossing lies where twice the phase is a whole number. From a start phase of 0.3 cycles,
    // ceil(0.6) = 1, so the first one is at half a cycle and the i-th at 1 + i half cycles.
    for (std::size_t i = 0; i < crossings.size(); ++i) {
      ASSERT_NEAR(2.0 * model.phaseCycles(crossings[i]), first + static_cast<double>(i), 1e-9) << i;
    }
    // The phase is continuous across every bit boundary.
    for (std::size_t bit = 1; bit < model.bitCount(); ++bit) {
      const double t = static_cast<double>(bit) * model.bitSeconds();
      // In 1e-12 s even 2200 Hz advances just 2.2e-9 cycles, far below the tolerance, so a
      // difference here means a jump in phase.
      ASSERT_NEAR(model.phaseCycles(t - 1e-12), model.phaseCycles(t), 1e-6) << bit;
    }
    const double expectedCount = 2.0 * (model.phaseCycles(model.durationSeconds()) - 0.3);
    EXPECT_NEAR(static_cast<double>(crossings.size()), expectedCount, 1.0);
  }
}

TEST(AfskSignal, SteadyToneGivesItsHalfPeriodInTicks) {
  // 2200 Hz: a half period is 1193350 / 4400 = 271.2 ticks; rounded absolute
  // times make intervals of 271 and 272 whose sum follows the true time.
  const AfskTones tones = *afskTonesForMode(3);
  // Level 0 keys the upper tone, and 1200 bits at 1200 baud last one second.
  const std::vector<std::vector<std::uint8_t>> bursts = {std::vector<std::uint8_t>(1200, 0)};
  const std::vector<Tick> intervals = afskIntervals(tones, bursts, {}, {});
  ASSERT_EQ(intervals.size(), 2200u * 2);  // one second of tone
  // Starts at 1 because the first crossing falls on the start of the stream, which makes the first
  // interval 0.
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    ASSERT_TRUE(intervals[i] == 271 || intervals[i] == 272) << i;
  }
  const double last = static_cast<double>(intervals.size() - 1) / 4400.0 * kTickRate;
  EXPECT_EQ(std::accumulate(intervals.begin(), intervals.end(), 0LL), std::llround(last));
}

TEST(AfskSignal, SilenceLeadInAndBitRateError) {
  const AfskTones tones = *afskTonesForMode(3);
  const std::vector<std::uint8_t> levels(120, 1);  // 0.1 s of 1200 Hz
  AfskOptions options;
  options.leadInSeconds = 0.01;
  options.silenceSeconds = 0.5;
  // The next crossing is at half a cycle, 0.25 cycles or 0.208 ms of 1200 Hz away. With the
  // lead-in that makes 12182 ticks for the first interval; the silence of 0.5 s would be about
  // 596675.
  options.startPhaseCycles = 0.25;  // first crossing a quarter cycle in
  const AfskSignal signal(tones, {levels, levels}, options);
  EXPECT_DOUBLE_EQ(signal.burstStartSeconds(1), 0.01 + 0.1 + 0.5);
  const std::vector<Tick> intervals = intervalsFromTransitionTicks(signal.transitionTicks());
  // The first interval runs from the start of the stream.
  EXPECT_EQ(intervals.front(), std::llround((0.01 + 0.25 / 1200.0) * kTickRate));
  // The silence is longer than 32767 ticks: saturated, not wrapped.
  EXPECT_EQ(*std::max_element(intervals.begin(), intervals.end()), 32767);

  options = {};
  // Bits sent 2 % faster take less time: 120 bits at 1224 baud last 98.04 ms in place of 100 ms.
  options.bitRateErrorPercent = 2.0;
  const AfskSignal fast(tones, {levels}, options);
  EXPECT_DOUBLE_EQ(fast.durationSeconds(), 120.0 / (1200.0 * 1.02));
}

TEST(AfskSignal, CaptureEffectsAreSeededAndKeepOrder) {
  const AfskTones tones = *afskTonesForMode(2);
  const AfskSignal signal(tones, {randomLevels(2000, 9)}, {});
  const std::vector<double> ideal = signal.transitionTicks();

  CaptureEffects jitter;
  jitter.jitterTicks = 20;
  jitter.seed = 42;
  const std::vector<double> a = applyCaptureEffects(ideal, jitter);
  EXPECT_EQ(a, applyCaptureEffects(ideal, jitter));
  jitter.seed = 43;
  EXPECT_NE(a, applyCaptureEffects(ideal, jitter));
  ASSERT_EQ(a.size(), ideal.size());
  // Intervals are differences of neighbours, so jittered times must stay ascending or one would
  // turn negative.
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  double sum = 0;
  double sumSquares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += a[i] - ideal[i];
    sumSquares += (a[i] - ideal[i]) * (a[i] - ideal[i]);
  }
  const double n = static_cast<double>(a.size());
  EXPECT_NEAR(sum / n, 0.0, 1.0);
  // jitterTicks is thus the standard deviation of the shift, not its limit.
  EXPECT_NEAR(std::sqrt(sumSquares / n), 20.0, 1.0);

  CaptureEffects chatter;
  chatter.chatterProbability = 0.1;
  chatter.chatterPairs = 3;
  chatter.chatterSpacingTicks = 4;
  const std::vector<double> c = applyCaptureEffects(ideal, chatter);
  const std::size_t extra = c.size() - ideal.size();
  // Three pairs add six transitions to an affected crossing; an even number leaves the line at the
  // level it would have had anyway.
  EXPECT_EQ(extra % 6, 0u);
  EXPECT_NEAR(static_cast<double>(extra / 6), 0.1 * static_cast<double>(ideal.size()),
              0.02 * static_cast<double>(ideal.size()));
}

}  // namespace

}  // namespace quorvel
