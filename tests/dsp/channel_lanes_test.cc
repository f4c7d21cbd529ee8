// Channels decoded side by side in vector lanes: each channel's crossings
// and level pieces must be bit for bit what its comparator makes of the
// channel alone, read as a mono input in the session's blocks, whether its
// lane group is full or not.

#include "dsp/channel_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/level_history.h"
#include "dsp/software_comparator.h"
#include "signal/afsk_generator.h"
#include "signal/audio_signal.h"
#include "support/kernel_levels.h"

namespace quorvel {

namespace {

struct Recorder {
  std::vector<std::int64_t> ends;
  std::vector<Tick> intervals;
  void feedIntervals(const std::int64_t* e, const Tick* i, std::size_t n) {
    ends.insert(ends.end(), e, e + n);
    intervals.insert(intervals.end(), i, i + n);
  }
};

// What ChannelLanes needs of a channel.
struct Channel {
  Recorder recorder;
  SoftwareComparator<Recorder> chain{recorder};
  LevelHistory history;
  int blocks = 0;
  bool finished = false;
  auto& comparator() { return chain; }
  void addLevelPiece(float peak, double sumSquares) { history.addPiece(peak, sumSquares); }
  void advance() { ++blocks; }
  void finishChains() { finished = true; }
};

constexpr double kRate = 48000.0;
constexpr std::size_t kMonoBlock = 4096;  // what the session reads of a mono file
constexpr std::int64_t kPiece = 320;      // a byte's time at 1200 baud

// Channel c's audio: frames of its own seed, with a tilt of its own (so
// that the following chains move apart), and digital silence: in some
// channels alone, in all of them at once (which the lanes skip), at the end.
// offsets: tones off the mode's by as much as the shift follows, in some
// channels, and clicks in some, for the clipper; nothing after the
// frames in others, so that the input ends in the middle of a burst.
std::vector<float> channelAudio(int mode, std::size_t c, std::size_t frames, bool offsets) {
  AudioSignalOptions options;
  options.sampleRate = kRate;
  options.amplitude = 0.2;
  options.noise = true;
  options.snrDb = 15.0;
  options.tiltDbPerOctave = static_cast<double>(c % 5) * 3.0 - 6.0;
  options.seed = c + 1;
  constexpr double kOffsets[] = {0.0, 140.0, -120.0, 30.0};
  if (offsets) options.frequencyOffsetHz = kOffsets[c % 4] * (mode == 1 ? 0.7 : 1.0);
  std::vector<float> audio = randomFrameAudio(mode, 3, c + 20, options);
  if (offsets && c % 4 == 3) audio.resize(audio.size() * 3 / 4);
  if (offsets && c % 8 == 1) {
    // Then a sender on the mode's tones: the shift is let go.
    options.frequencyOffsetHz = 0.0;
    audio.resize(audio.size() / 2);
    const std::vector<float> more = randomFrameAudio(mode, 3, c + 40, options);
    audio.insert(audio.end(), more.begin(), more.end());
  }
  audio.resize(frames, 0.0f);
  if (c % 3 == 1) std::fill(audio.begin() + 30000, audio.begin() + 70000, 0.0f);
  std::fill(audio.begin() + 40000, audio.begin() + 60000, 0.0f);
  if (offsets && c % 3 == 2) {
    for (std::size_t at = 5000; at < frames; at += 7919) audio[at] = (at & 1) != 0 ? 3.0f : -3.0f;
  }
  return audio;
}

void expectSameLevels(const LevelHistory& lanes, const LevelHistory& alone, std::size_t frames) {
  for (std::int64_t p = 0; p < static_cast<std::int64_t>(frames) / kPiece; ++p) {
    const LevelMeter a = alone.over(p * kPiece, (p + 1) * kPiece);
    const LevelMeter b = lanes.over(p * kPiece, (p + 1) * kPiece);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(b.peak()), std::bit_cast<std::uint32_t>(a.peak())) << "piece " << p;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(b.sumSquares()), std::bit_cast<std::uint64_t>(a.sumSquares()))
        << "piece " << p;
  }
}

TEST(ChannelLanes, EachChannelsCrossingsAndLevelsAreItsOwnAsAMonoInput) {
  struct Case {
    std::string_view name;
    std::size_t stride;                // floats per frame of the input
    std::vector<std::size_t> columns;  // the channels decoded
    double tilt;
    // As a decode sets the comparators up by default: clicks clipped, and
    // the tones' offset followed (and the audio with both).
    bool tracking;
    bool bounded;
    // The lanes' kernels (the mono decodes run the best the processor has).
    std::optional<KernelLevel> level;
    bool pcm16;  // the frames as 16-bit PCM, the channels alone as its floats
    int mode = 3;
    std::size_t feedFrames = 1531;  // the frames handed to the lanes at a time
    // What the mono input is read in: a file's blocks, a live input's
    // fiftieth of a second, or more than the comparator takes at once.
    std::size_t monoBlock = kMonoBlock;
  };
  const std::vector<std::size_t> eleven = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Case kCases[] = {
      {"one channel of two", 2, {1}, kFollowTones, false, true, {}, false},
      {"three, not side by side", 6, {0, 2, 5}, kFollowTones, false, true, {}, false},
      {"eight: one full group", 8, {0, 1, 2, 3, 4, 5, 6, 7}, kFollowTones, false, true, {}, false},
      {"eleven: a full group and three", 11, eleven, kFollowTones, false, false, {}, false},
      {"eleven, four-wide", 11, eleven, kFollowTones, false, true, KernelLevel::sse, false},
      {"eleven, flat chains", 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0.0, false, true, {}, false},
      {"eleven of 16-bit PCM", 11, eleven, kFollowTones, false, true, {}, true},
      {"eleven of 16-bit PCM, scalar", 11, eleven, kFollowTones, false, true, KernelLevel::scalar, true},
      {"tracking: eleven", 11, eleven, kFollowTones, true, false, {}, false},
      {"tracking: three, not side by side, read whole", 6, {0, 2, 5}, kFollowTones, true, true, {}, false, 3, 9000},
      {"tracking: eleven of 16-bit PCM, four-wide", 11, eleven, kFollowTones, true, true, KernelLevel::sse, true},
      {"tracking: eleven, flat chains, in small reads",
       12,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       0.0,
       true,
       true,
       {},
       false,
       3,
       512},
      {"tracking: eleven at 300 baud", 11, eleven, kFollowTones, true, true, {}, false, 1},
      {"tracking: eleven, live reads", 11, eleven, kFollowTones, true, true, {}, true, 3, 512, 960},
      {"tracking: eleven, mono reads of more than a block",
       11,
       eleven,
       kFollowTones,
       true,
       true,
       {},
       false,
       3,
       1531,
       6000},
  };
  constexpr std::size_t kFrames = 150000;

  // Each set of audio made once: by mode, with offsets and clicks or not.
  std::map<std::pair<int, bool>, std::vector<std::vector<float>>> audio;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<float>>& made = audio[{c.mode, c.tracking}];
    for (std::size_t k = made.size(); k < 12; ++k) made.push_back(channelAudio(c.mode, k, kFrames, c.tracking));
    std::vector<std::vector<float>> input = made;
    const ToneBand band = *toneBandForMode(c.mode);
    if (!c.bounded) {
      // Samples a float file may hold: the comparator bounds them.
      input[4][1000] = std::numeric_limits<float>::quiet_NaN();
      input[4][2000] = 1.0e9f;
      input[4][3000] = -std::numeric_limits<float>::infinity();
    }
    std::vector<std::int16_t> pcm(kFrames * c.stride);
    if (c.pcm16) {
      for (std::size_t k = 0; k < c.stride; ++k) {
        for (std::size_t i = 0; i < kFrames; ++i) {
          const float v = std::clamp(input[k][i] * 32768.0f, -32768.0f, 32767.0f);
          pcm[i * c.stride + k] = static_cast<std::int16_t>(std::lround(v));
          input[k][i] = static_cast<float>(pcm[i * c.stride + k]) / 32768.0f;
        }
      }
    }
    std::vector<float> frames(kFrames * c.stride);
    for (std::size_t i = 0; i < kFrames; ++i) {
      for (std::size_t k = 0; k < c.stride; ++k) frames[i * c.stride + k] = input[k][i];
    }
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<Channel*> pointers;
    for (std::size_t k = 0; k < c.columns.size(); ++k) {
      channels.push_back(std::make_unique<Channel>());
      channels.back()->chain.setClipping(c.tracking);
      channels.back()->chain.setFollowingOffset(c.tracking);
      ASSERT_TRUE(channels.back()->chain.init(band, kRate, true, c.tilt));
      channels.back()->history.init(kPiece);
      pointers.push_back(channels.back().get());
    }
    {
      const ScopedKernels use(c.level ? *kernelsAt(*c.level) : kernels());
      ChannelLanes<Channel> lanes;
      ASSERT_TRUE(lanes.init(pointers, c.columns, c.stride, kPiece, static_cast<std::int64_t>(c.monoBlock)));
      // Blocks of any size: the turns end where the mono input's do.
      for (std::size_t at = 0; at < kFrames; at += c.feedFrames) {
        const std::size_t n = std::min(c.feedFrames, kFrames - at);
        if (c.pcm16) {
          lanes.feed(pcm.data() + at * c.stride, n, true);
        } else {
          lanes.feed(frames.data() + at * c.stride, n, c.bounded);
        }
      }
      lanes.finish();
    }

    std::size_t shifted = 0;
    for (std::size_t k = 0; k < c.columns.size(); ++k) {
      SCOPED_TRACE(c.columns[k]);
      const std::vector<float>& mono = input[c.columns[k]];
      Recorder recorder;
      SoftwareComparator<Recorder> alone(recorder);
      alone.setClipping(c.tracking);
      alone.setFollowingOffset(c.tracking);
      ASSERT_TRUE(alone.init(band, kRate, true, c.tilt));
      LevelHistory history;
      history.init(kPiece);
      for (std::size_t at = 0; at < kFrames; at += c.monoBlock) {
        const std::size_t n = std::min(c.monoBlock, kFrames - at);
        history.add(mono.data() + at, n);
        if (c.bounded) {
          alone.feedBoundedSamples(mono.data() + at, n);
        } else {
          alone.feedSamples(mono.data() + at, n);
        }
      }
      alone.finish();
      const Channel& lane = *channels[k];
      EXPECT_TRUE(lane.finished);
      EXPECT_GT(recorder.ends.size(), 1000u);
      EXPECT_EQ(lane.recorder.ends, recorder.ends);
      EXPECT_EQ(lane.recorder.intervals, recorder.intervals);
      EXPECT_EQ(lane.chain.positionTicks(), alone.positionTicks());
      EXPECT_EQ(lane.chain.shiftHz(), alone.shiftHz());
      shifted += alone.shiftHz() != 0.0 ? 1 : 0;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(lane.chain.chainTilt(0)),
                std::bit_cast<std::uint32_t>(alone.chainTilt(0)));
      expectSameLevels(lane.history, history, kFrames);
    }
    // The shift moves in some channels and not in others.
    if (c.tracking && c.columns.size() > 3) {
      EXPECT_GT(shifted, 0u);
      EXPECT_LT(shifted, c.columns.size());
    }
  }
}

TEST(ChannelLanes, ChainsSideBySideOnOneChannelAreNotForLanes) {
  Channel channel;
  const double tilts[] = {0.0, 1.0};
  Recorder second;
  Recorder* sinks[] = {&channel.recorder, &second};
  SoftwareComparator<Recorder, 2> two;
  ASSERT_TRUE(two.init(*toneBandForMode(3), kRate, true, tilts, sinks));
  EXPECT_FALSE(two.takesTurns());
  ASSERT_TRUE(channel.chain.init(*toneBandForMode(3), kRate, false));
  EXPECT_FALSE(channel.chain.takesTurns());  // the bare comparator
  Channel* pointer = &channel;
  const std::size_t column = 0;
  ChannelLanes<Channel> lanes;
  EXPECT_FALSE(lanes.init({&pointer, 1}, {&column, 1}, 1, kPiece, kMonoBlock));
}

}  // namespace

}  // namespace quorvel
