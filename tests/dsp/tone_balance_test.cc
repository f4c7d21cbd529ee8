#include "dsp/tone_balance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "dsp/software_comparator.h"
#include "dsp/tone_offset.h"
#include "signal/afsk_generator.h"
#include "signal/afsk_signal.h"
#include "signal/audio_signal.h"
#include "support/kernel_levels.h"

namespace quorvel {

namespace {

struct Drop {
  void feedIntervals(const std::int64_t*, const Tick*, std::size_t) {}
};

// Mode 3 frames through a following chain; its tilt every tenth of a second.
std::vector<float> tiltsOver(double tiltDb, bool whiteAfter, double rate, double snrDb) {
  AudioSignalOptions options;
  options.sampleRate = rate;
  options.amplitude = 0.05;
  options.noise = true;
  options.snrDb = snrDb;
  options.tiltDbPerOctave = tiltDb;
  options.whiteNoiseAfterTilt = whiteAfter;
  const std::vector<float> samples = randomFrameAudio(3, 12, 7, options);

  Drop drop;
  Drop* sink = &drop;
  const double follow = kFollowTones;
  SoftwareComparator<Drop> comparator;
  EXPECT_TRUE(comparator.init(*toneBandForMode(3), rate, true, {&follow, 1}, {&sink, 1}));
  std::vector<float> tilts;
  const auto step = static_cast<std::size_t>(rate / 10);
  for (std::size_t at = 0; at + step <= samples.size(); at += step) {
    comparator.feedSamples(samples.data() + at, step);
    tilts.push_back(comparator.chainTilt(0));
  }
  return tilts;
}

TEST(ToneBalance, AChainSettlesOnTheTiltThatUndoesTheReceivers) {
  struct Case {
    std::string_view name;
    double tiltDb;
    bool whiteAfter;
    double rate;
    float low, high;  // where the tilt stays once settled
  };
  // A tilt of 1 undoes -6 dB per octave.
  const Case kCases[] = {
      {"flat", 0, false, 22050, -0.3f, 0.3f},
      {"de-emphasised", -6, false, 22050, 0.7f, 1.4f},
      {"pre-emphasised", 6, false, 44100, -1.5f, -0.7f},
      {"de-emphasised, white noise after", -6, true, 48000, 0.6f, 1.4f},
      {"pre-emphasised, white noise after", 6, true, 8000, -1.5f, -0.6f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> tilts = tiltsOver(c.tiltDb, c.whiteAfter, c.rate, 8);
    ASSERT_GT(tilts.size(), 40u);
    // Settled within the first two seconds (about two frames), then held.
    for (std::size_t i = 20; i < tilts.size(); ++i) {
      EXPECT_GE(tilts[i], c.low) << "at " << static_cast<double>(i) / 10 << " s";
      EXPECT_LE(tilts[i], c.high) << "at " << static_cast<double>(i) / 10 << " s";
    }
  }
}

// Tones off the mode's, a chain following them: the shift every tenth of a
// second. Without frames (noise alone) nothing is there to follow.
std::vector<double> shiftsOver(int mode, double offsetHz, double rate, bool frames) {
  AudioSignalOptions options;
  options.sampleRate = rate;
  options.amplitude = 0.05;
  options.noise = true;
  options.snrDb = 8;
  options.frequencyOffsetHz = offsetHz;
  std::vector<float> samples = randomFrameAudio(mode, mode == 1 ? 4 : 12, 7, options);
  if (!frames) {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (float& s : samples) s = noise(random);
  }
  Drop drop;
  Drop* sink = &drop;
  const double follow = kFollowTones;
  SoftwareComparator<Drop> comparator;
  comparator.setFollowingOffset(true);
  EXPECT_TRUE(comparator.init(*toneBandForMode(mode), rate, true, {&follow, 1}, {&sink, 1}));
  std::vector<double> shifts;
  const auto step = static_cast<std::size_t>(rate / 10);
  for (std::size_t at = 0; at + step <= samples.size(); at += step) {
    comparator.feedSamples(samples.data() + at, step);
    shifts.push_back(comparator.shiftHz());
  }
  return shifts;
}

TEST(ToneOffset, TonesOffTheModesAreMovedBackAndTonesOnItAreLeftAlone) {
  struct Case {
    std::string_view name;
    int mode;
    double offsetHz;
    double rate;
    bool frames;
    double tolerance;  // Hz, once settled
    double settled;    // seconds
  };
  const Case kCases[] = {
      {"mode 3, on its tones", 3, 0, 48000, true, 0, 0},    {"mode 3, noise alone", 3, 0, 22050, false, 0, 0},
      {"mode 3, 150 Hz up", 3, 150, 48000, true, 40, 5},    {"mode 3, 150 Hz down", 3, -150, 22050, true, 40, 5},
      {"mode 1, on its tones", 1, 0, 11025, true, 15, 0},   {"mode 1, 100 Hz up", 1, 100, 11025, true, 35, 8},
      {"mode 1, 100 Hz down", 1, -100, 48000, true, 35, 8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> shifts = shiftsOver(c.mode, c.offsetHz, c.rate, c.frames);
    ASSERT_GT(shifts.size(), 40u);
    // Settled (a frame or two), then held; the error is the estimate's,
    // well within what decodes as if on the mode's tones.
    for (auto i = static_cast<std::size_t>(c.settled * 10); i < shifts.size(); ++i) {
      EXPECT_NEAR(shifts[i], c.offsetHz, c.tolerance) << "at " << static_cast<double>(i) / 10 << " s";
    }
  }
}

TEST(ToneBalance, SilenceMovesNothing) {
  ToneBalance balance;
  balance.init(*toneBandForMode(3), 0.02);
  const float before = balance.tilt();
  balance.update(balance.measure(), 0);
  EXPECT_EQ(balance.tilt(), before);
}

// The measure over a stretch of crossings, eight at a time where the
// processor has AVX2, must leave every bit as crossing() one by one does:
// the tilt moves the band-pass taps, and so every crossing time after it.
TEST(ToneBalance, AStretchMeasuredAtOnceEqualsItsCrossingsOneByOne) {
  struct Case {
    std::string_view name;
    std::size_t count;
    std::int64_t first;  // of the stretch's times; the measure's last crossing is at 0
    std::int64_t jump;   // when not 0: the middle crossing this long after the one before
  };
  const Case kCases[] = {
      {"fewer than a group", 5, 300, 0},
      {"groups and a rest", 203, 300, 0},
      {"more than a chunk", 701, 300, 0},
      {"long after the last crossing", 100, std::int64_t{1} << 40, 0},
      {"before time 0", 64, -5000, 0},
      {"a gap of 2^31 ticks inside", 100, 300, std::int64_t{1} << 31},
      {"a gap of 2^32 + a half period inside", 100, 300, (std::int64_t{1} << 32) + 271},
  };
  std::mt19937 random(11);
  // Most crossings near one of the mode 3 half periods (497 and 271
  // ticks), some anywhere in between, as on noisy audio.
  std::uniform_int_distribution<int> pick(0, 2);
  std::normal_distribution<double> jitter(0.0, 40.0);
  std::uniform_real_distribution<float> slope(-0.02f, 0.02f);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> ticks;
    std::vector<float> slopes;
    std::int64_t at = c.first;
    for (std::size_t i = 0; i < c.count; ++i) {
      const double half = pick(random) == 0   ? 497.0
                          : pick(random) == 0 ? 271.0
                                              : 20.0 + 600.0 * static_cast<double>(i % 7) / 7.0;
      if (i == c.count / 2 && c.jump != 0) at = ticks.back() + c.jump;
      ticks.push_back(at);
      slopes.push_back(slope(random));
      at += static_cast<std::int64_t>(std::max(1.0, half + jitter(random)));
    }
    for (const Kernels* level : availableKernels()) {
      SCOPED_TRACE(levelName(*level));
      ToneBalance plain;
      plain.init(*toneBandForMode(3), 0.02);
      ToneBalance wide;
      wide.init(*toneBandForMode(3), 0.02);
      // A stretch in pieces of different lengths, each from where the last
      // left the measure.
      ToneBalance::Measure one = plain.measure();
      ToneBalance::Measure all = wide.measure();
      for (std::size_t from = 0; from < ticks.size();) {
        const std::size_t n = std::min(ticks.size() - from, from % 3 == 0 ? std::size_t{300} : std::size_t{37});
        {
          const ScopedKernels use(*kernelsAt(KernelLevel::scalar));
          plain.measureCrossings(one, ticks.data() + from, slopes.data() + from, n);
        }
        {
          const ScopedKernels use(*level);
          wide.measureCrossings(all, ticks.data() + from, slopes.data() + from, n);
        }
        // Bit for bit: the measure is plain fields without padding.
        ASSERT_EQ(std::memcmp(&one, &all, sizeof one), 0) << "after " << from + n;
        plain.update(one, n);
        wide.update(all, n);
        ASSERT_EQ(plain.tilt(), wide.tilt());
        from += n;
      }
    }
  }
}

}  // namespace

}  // namespace quorvel
