#include "dsp/software_comparator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

#include "signal/afsk_signal.h"

namespace quorvel {

namespace {

struct IntervalRecorder {
  std::vector<Tick> intervals;
  std::vector<std::int64_t> ends;  // as the comparator gives them
  void feedIntervals(const std::int64_t* endTicks, const Tick* block, std::size_t n) {
    EXPECT_GT(n, 0u);
    intervals.insert(intervals.end(), block, block + n);
    ends.insert(ends.end(), endTicks, endTicks + n);
  }
  // Absolute times: the running sum of the intervals.
  std::vector<std::int64_t> times() const {
    std::vector<std::int64_t> result;
    std::int64_t t = 0;
    for (Tick i : intervals) result.push_back(t += i);
    return result;
  }
};

constexpr double kTicks = static_cast<double>(kTickRate);

// Feeds the samples in blocks of an awkward size, so that every stage's
// history crosses block boundaries, then ends the input. One chain per tilt;
// the crossing times of each.
std::vector<std::vector<std::int64_t>> crossingTimes(const std::vector<float>& samples, int mode, double rate,
                                                     bool filter, std::vector<double> tilts) {
  std::vector<IntervalRecorder> recorders(tilts.size());
  std::vector<IntervalRecorder*> sinks;
  for (IntervalRecorder& r : recorders) sinks.push_back(&r);
  SoftwareComparator<IntervalRecorder, 3> comparator;
  EXPECT_TRUE(comparator.init(*toneBandForMode(mode), rate, filter, tilts, sinks));
  for (std::size_t at = 0; at < samples.size(); at += 1531) {
    comparator.feedSamples(samples.data() + at, std::min<std::size_t>(1531, samples.size() - at));
  }
  comparator.finish();
  std::vector<std::vector<std::int64_t>> result;
  for (const IntervalRecorder& r : recorders) {
    result.push_back(r.times());
    if (!result.back().empty()) result.back().pop_back();  // the end of the input, not a crossing
  }
  return result;
}

// Compares measured crossing times with the true ones inside [from, to)
// seconds: the same count, each within maxError ticks, except where skip()
// says the true time cannot be placed that closely.
template <typename Skip>
void expectCrossings(const std::vector<std::int64_t>& measured, const std::vector<double>& trueTicks, double from,
                     double to, double maxError, Skip skip) {
  std::vector<double> expected;
  for (double t : trueTicks) {
    if (t >= from * kTicks && t < to * kTicks) expected.push_back(t);
  }
  std::vector<std::int64_t> inside;
  for (std::int64_t t : measured) {
    const auto ticks = static_cast<double>(t);
    if (ticks >= from * kTicks - 0.5 * maxError && ticks < to * kTicks) inside.push_back(t);
  }
  ASSERT_EQ(inside.size(), expected.size());
  double worst = 0.0;
  double total = 0.0;
  std::size_t compared = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (skip(expected[i])) continue;
    const double error = std::fabs(static_cast<double>(inside[i]) - expected[i]);
    worst = std::max(worst, error);
    total += error;
    ++compared;
  }
  ASSERT_GT(compared, expected.size() / 2);
  EXPECT_LE(worst, maxError);
  // Rounding to whole ticks alone gives a mean error of a quarter tick: the
  // placement itself must add little to that.
  if (maxError < 1.0) {
    EXPECT_LE(total / static_cast<double>(compared), 0.3);
  }
}

void expectCrossings(const std::vector<std::int64_t>& measured, const std::vector<double>& trueTicks, double from,
                     double to, double maxError) {
  expectCrossings(measured, trueTicks, from, to, maxError, [](double) { return false; });
}

TEST(SoftwareComparator, PlacesTheCrossingsOfAPureToneAtTheirTrueTimes) {
  struct Case {
    std::string_view name;
    int mode;
    double rate;
    double hz;
    double maxError;  // ticks, rounding to whole ticks included
  };
  const Case kCases[] = {
      {"mode 3, 1200 Hz at 44.1 kHz", 3, 44100, 1200, 0.6},
      {"mode 3, 2200 Hz at 44.1 kHz", 3, 44100, 2200, 0.6},
      {"mode 3, 2200 Hz at 192 kHz (four halvings)", 3, 192000, 2200, 0.6},
      {"mode 3, 2200 Hz at 12 kHz (no halving)", 3, 12000, 2200, 0.6},
      {"mode 3, 2200 Hz at 8 kHz (no halving, coarse)", 3, 8000, 2200, 1.6},
      {"mode 2, 2100 Hz at 48 kHz", 2, 48000, 2100, 0.6},
      {"mode 1, 600 Hz at 44.1 kHz", 1, 44100, 600, 0.6},
      {"mode 1, 800 Hz at 8 kHz (halved to 4 kHz, coarse)", 1, 8000, 800, 0.8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    constexpr double kPhase = 0.3;  // radians at t = 0
    const double seconds = 0.4;
    std::vector<float> samples(static_cast<std::size_t>(seconds * c.rate));
    for (std::size_t n = 0; n < samples.size(); ++n) {
      samples[n] =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * c.hz * static_cast<double>(n) / c.rate + kPhase));
    }
    // sin crosses zero where its argument is a multiple of pi.
    std::vector<double> truth;
    for (int k = 1; k < 2 * c.hz * seconds + 2; ++k) {
      truth.push_back((k * std::numbers::pi - kPhase) / (2 * std::numbers::pi * c.hz) * kTicks);
    }
    // Three chains, tilted down, flat and up: all linear-phase, all on time.
    // The filters settle within their length; the ends are left out.
    const auto chains = crossingTimes(samples, c.mode, c.rate, true, {-1, 0, 1});
    for (const auto& times : chains) expectCrossings(times, truth, 0.05, seconds - 0.05, c.maxError);
  }
}

TEST(SoftwareComparator, BareComparatorPlacesTheCrossingsOfKeyedTones) {
  for (int mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    const AfskTones tones = *afskTonesForMode(mode);
    std::mt19937 random(7);
    std::vector<std::uint8_t> levels(240);
    for (std::uint8_t& level : levels) level = static_cast<std::uint8_t>(random() & 1u);
    const AfskPhaseModel burst(tones, levels, 1.0 / tones.baud, 0.1);
    constexpr double kRate = 44100;
    const double seconds = burst.durationSeconds();
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t n = 0; n < samples.size(); ++n) {
      samples[n] =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * burst.phaseCycles(static_cast<double>(n) / kRate)));
    }
    std::vector<double> truth;
    for (double t : burst.crossingSeconds()) truth.push_back(t * kTicks);
    // Where the tone changes between two samples, the slope of the signal
    // changes between them too, and no placement from the samples alone can
    // know where: such crossings are counted but not held to the bound.
    const double bitTicks = burst.bitSeconds() * kTicks;
    const double sampleTicks = kTicks / kRate;
    auto nearToneChange = [&](double t) {
      const double sinceBit = std::fmod(t, bitTicks);
      return std::min(sinceBit, bitTicks - sinceBit) < sampleTicks;
    };
    // The last sample has no successor to straddle a crossing with.
    const double lastSample = static_cast<double>(samples.size() - 1) / kRate;
    expectCrossings(crossingTimes(samples, mode, kRate, false, {0})[0], truth, 0.0, lastSample, 0.55, nearToneChange);
  }
}

TEST(SoftwareComparator, IntervalsAddUpToTheInputAndSaturateOverLongGaps) {
  constexpr double kRate = 22050;
  // 0.1 s of tone, 0.1 s of silence (much more than 32767 ticks), 0.1 s of tone.
  std::vector<float> samples(static_cast<std::size_t>(0.3 * kRate), 0.0f);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    if (t < 0.1 || t >= 0.2) samples[n] = static_cast<float>(std::sin(2 * std::numbers::pi * 1200 * t + 1));
  }
  IntervalRecorder recorder;
  SoftwareComparator<IntervalRecorder> comparator(recorder);
  ASSERT_TRUE(comparator.init(*toneBandForMode(3), kRate, false));
  comparator.feedSamples(samples.data(), samples.size());
  comparator.finish();
  const auto saturated = std::count(recorder.intervals.begin(), recorder.intervals.end(), 32767);
  EXPECT_EQ(saturated, 1);
  // Apart from the gap, the intervals are the absolute times' differences, and
  // the last one ends at the end of the input.
  std::int64_t sum = 0;
  for (Tick i : recorder.intervals) sum += i;
  const double gapTicks = 0.1 * kTicks;
  EXPECT_NEAR(static_cast<double>(sum) + gapTicks - 32767.0, 0.3 * kTicks, 1.0 / 2400 * kTicks);
  EXPECT_EQ(comparator.positionTicks(), std::llround(0.3 * kTicks));
  // The ends do not saturate: each interval is the difference of its end and
  // the one before, up to 32767, and the last ends at the end of the input.
  ASSERT_EQ(recorder.ends.size(), recorder.intervals.size());
  std::int64_t before = 0;
  for (std::size_t i = 0; i < recorder.ends.size(); ++i) {
    EXPECT_EQ(recorder.intervals[i], std::min<std::int64_t>(recorder.ends[i] - before, 32767)) << i;
    before = recorder.ends[i];
  }
  EXPECT_EQ(recorder.ends.back(), comparator.positionTicks());
}

TEST(SoftwareComparator, BrokenSamplesDoNotDisturbTheTimingAfterThem) {
  constexpr double kRate = 44100;
  const double seconds = 0.3;
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t n = 0; n < samples.size(); ++n) {
    samples[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1200 * static_cast<double>(n) / kRate));
  }
  // NaN, infinities and absurd values for a few milliseconds.
  for (std::size_t n = 2000; n < 2200; ++n) {
    const float kinds[] = {std::nanf(""), INFINITY, -INFINITY, 3e38f, -3e38f};
    samples[n] = kinds[n % 5];
  }
  std::vector<double> truth;
  for (int k = 1; k < 2 * 1200 * seconds + 2; ++k) truth.push_back(k / 2400.0 * kTicks);
  expectCrossings(crossingTimes(samples, 3, kRate, true, {0})[0], truth, 0.1, seconds - 0.05, 0.6);
}

}  // namespace

namespace {

TEST(SoftwareComparator, BoundedInputSkipsOnlyTheBounding) {
  constexpr double kRate = 48000;
  std::vector<float> samples(20000);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    samples[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1200 * static_cast<double>(n) / kRate));
  }
  IntervalRecorder checked;
  IntervalRecorder trusted;
  SoftwareComparator<IntervalRecorder> a(checked);
  SoftwareComparator<IntervalRecorder> b(trusted);
  ASSERT_TRUE(a.init(*toneBandForMode(3), kRate));
  ASSERT_TRUE(b.init(*toneBandForMode(3), kRate));
  // Pieces of uneven length, one longer than a block.
  for (std::size_t at = 0, step = 5000; at < samples.size(); at += step, step = step / 2 + 1) {
    const std::size_t n = std::min(step, samples.size() - at);
    a.feedSamples(samples.data() + at, n);
    b.feedBoundedSamples(samples.data() + at, n);
  }
  a.finish();
  b.finish();
  EXPECT_GT(checked.intervals.size(), 500u);
  EXPECT_EQ(trusted.intervals, checked.intervals);
  EXPECT_EQ(b.positionTicks(), a.positionTicks());
}

}  // namespace

namespace {

// 16-bit PCM straight into the comparator gives the crossings of the same
// samples converted to floats first, at rates with no, one and five
// decimation stages, filtered and bare, the input in uneven pieces.
TEST(SoftwareComparator, SixteenBitInputGivesTheCrossingsOfItsFloats) {
  struct Case {
    double rate;
    bool filter;
  };
  const Case kCases[] = {{8000, true}, {22050, true}, {44100, true}, {192000, true}, {22050, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.filter ? " filtered" : " bare"));
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(0.4 * c.rate));
    for (std::size_t n = 0; n < pcm.size(); ++n) {
      const double t = static_cast<double>(n) / c.rate;
      pcm[n] = static_cast<std::int16_t>(std::clamp(
          12000 * std::sin(2 * std::numbers::pi * (t < 0.2 ? 1200 : 2200) * t) + noise(random), -32768.0, 32767.0));
    }
    std::vector<float> floats;
    for (std::int16_t v : pcm) floats.push_back(static_cast<float>(v) / 32768.0f);
    IntervalRecorder fromFloats;
    IntervalRecorder fromPcm;
    SoftwareComparator<IntervalRecorder> a(fromFloats);
    SoftwareComparator<IntervalRecorder> b(fromPcm);
    ASSERT_TRUE(a.init(*toneBandForMode(3), c.rate, c.filter));
    ASSERT_TRUE(b.init(*toneBandForMode(3), c.rate, c.filter));
    for (std::size_t at = 0, step = 5000; at < pcm.size(); at += step, step = step / 2 + 1) {
      const std::size_t n = std::min(step, pcm.size() - at);
      a.feedBoundedSamples(floats.data() + at, n);
      b.feedPcm16(pcm.data() + at, n);
    }
    a.finish();
    b.finish();
    EXPECT_GT(fromFloats.intervals.size(), 500u);
    EXPECT_EQ(fromPcm.intervals, fromFloats.intervals);
    EXPECT_EQ(fromPcm.ends, fromFloats.ends);
  }
}

}  // namespace

namespace {

// Digital silence is skipped only where that changes nothing: the same
// crossings, times and tilts as with every block worked through, for gaps
// short and long, at the start and between bursts, at rates with no, one
// and five decimation stages, for a following chain, three fixed ones and
// the bare comparator.
TEST(SoftwareComparator, SkippedSilenceChangesNoCrossing) {
  struct Case {
    double rate;
    bool filter;
    std::vector<double> tilts;
  };
  const Case kCases[] = {{8000, true, {kFollowTones}},
                         {22050, true, {kFollowTones}},
                         {22050, true, {0, 1, -1}},
                         {192000, true, {kFollowTones}},
                         {48000, false, {0}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.filter ? " filtered, chains " : " bare, chains ") +
                 std::to_string(c.tilts.size()));
    // Silence 0.7 s, keyed tones with noise 0.3 s, silence of 0.01 s
    // (shorter than a block), tones, silence 1 s, tones, silence to the end.
    std::mt19937 random(9);
    std::normal_distribution<double> noise(0.0, 0.05);
    const double bursts[][2] = {{0.7, 1.0}, {1.01, 1.3}, {2.3, 2.6}};
    std::vector<float> samples(static_cast<std::size_t>(3.0 * c.rate), 0.0f);
    for (std::size_t n = 0; n < samples.size(); ++n) {
      const double t = static_cast<double>(n) / c.rate;
      for (const auto& b : bursts) {
        if (t >= b[0] && t < b[1]) {
          const double hz = static_cast<int>(t * 1200) % 3 == 0 ? 2200 : 1200;
          samples[n] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t) + noise(random));
        }
      }
    }
    std::vector<IntervalRecorder> recorders(2 * c.tilts.size());
    std::vector<IntervalRecorder*> skipping;
    std::vector<IntervalRecorder*> working;
    for (std::size_t i = 0; i < c.tilts.size(); ++i) {
      skipping.push_back(&recorders[i]);
      working.push_back(&recorders[c.tilts.size() + i]);
    }
    SoftwareComparator<IntervalRecorder, 3> a;
    SoftwareComparator<IntervalRecorder, 3> b;
    ASSERT_TRUE(a.init(*toneBandForMode(3), c.rate, c.filter, c.tilts, skipping));
    ASSERT_TRUE(b.init(*toneBandForMode(3), c.rate, c.filter, c.tilts, working));
    b.skipSilence(false);
    std::vector<float> tiltsA;
    std::vector<float> tiltsB;
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
      const std::size_t n = std::min<std::size_t>(4096, samples.size() - at);
      a.feedBoundedSamples(samples.data() + at, n);
      b.feedBoundedSamples(samples.data() + at, n);
      tiltsA.push_back(a.chainTilt(0));
      tiltsB.push_back(b.chainTilt(0));
    }
    a.finish();
    b.finish();
    EXPECT_EQ(tiltsA, tiltsB);
    EXPECT_EQ(a.positionTicks(), b.positionTicks());
    for (std::size_t i = 0; i < c.tilts.size(); ++i) {
      EXPECT_GT(skipping[i]->intervals.size(), 500u);
      EXPECT_EQ(skipping[i]->intervals, working[i]->intervals) << i;
      EXPECT_EQ(skipping[i]->ends, working[i]->ends) << i;
    }
  }
}

}  // namespace

}  // namespace quorvel
