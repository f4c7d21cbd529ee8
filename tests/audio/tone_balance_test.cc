/*
 * Feeds generated audio of known tilt and noise to a comparator chain that follows the tones, and
 * checks that the chain's tilt settles within bounds and stays there. tiltsOver makes the audio,
 * feeds it in steps and returns one reading per step; the table in the first test gives the
 * distortion and the bounds. The second test calls ToneBalance directly.
 */
#include "audio/tone_balance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/software_comparator.h"
#include "signal/afsk_generator.h"
#include "signal/afsk_signal.h"
#include "signal/audio_signal.h"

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
  // One chain only: both lists have length 1, and chain 0 is the one read below.
  EXPECT_TRUE(comparator.init(*toneBandForMode(3), rate, true, {&follow, 1}, {&sink, 1}));
  std::vector<float> tilts;
  const auto step = static_cast<std::size_t>(rate / 10);
  // Whole steps only, so a remainder shorter than a step is not fed. At 22050 Hz a step is 2205
  // samples, and tilts[i] is read after i + 1 of them.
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
      {"pre-emphasised", 6, false, 44100, -1.4f, -0.7f},
      {"de-emphasised, white noise after", -6, true, 48000, 0.6f, 1.4f},
      {"pre-emphasised, white noise after", 6, true, 8000, -1.4f, -0.6f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> tilts = tiltsOver(c.tiltDb, c.whiteAfter, c.rate, 8);
    // More than 40 readings means over four seconds of audio, so the loop from reading 20 has at
    // least two seconds in which to catch a drift.
    ASSERT_GT(tilts.size(), 40u);
    // Settled within the first two seconds (about two frames), then held.
    for (std::size_t i = 20; i < tilts.size(); ++i) {
      EXPECT_GE(tilts[i], c.low) << "at " << static_cast<double>(i) / 10 << " s";
      EXPECT_LE(tilts[i], c.high) << "at " << static_cast<double>(i) / 10 << " s";
    }
  }
}

TEST(ToneBalance, SilenceMovesNothing) {
  ToneBalance balance;
  balance.init(*toneBandForMode(3), 0.02);
  const float before = balance.tilt();
  // No sample has been fed since init, so the measurement has no sound behind it. The comparison
  // is exact: the tilt may not move even by a rounding step.
  balance.update(balance.measure(), 0);
  EXPECT_EQ(balance.tilt(), before);
}

}  // namespace
