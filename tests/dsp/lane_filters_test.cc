// The lane filters must give each lane bit for bit what the single-channel
// filter gives that channel alone, with either kernel and however the
// blocks fall: a channel's crossings in a decode of several channels
// depend on it.

#include "dsp/lane_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/band_pass_filter.h"
#include "dsp/decimator.h"
#include "dsp/level_history.h"
#include "support/kernel_levels.h"

namespace quorvel {

namespace {

// Lane l: noise of its own, louder with l, with a stretch of -0 and of
// exact zeros in lane 0.
std::vector<std::vector<float>> laneNoise(std::size_t frames, unsigned seed) {
  // A fixed seed gives the same noise on every run, so a failing index can be found again.
  std::mt19937 random(seed);
  std::vector<std::vector<float>> lanes(kLanes, std::vector<float>(frames));
  for (std::size_t l = 0; l < kLanes; ++l) {
    // Lane 0 stays within 0.1 and lane 3 within 0.4.
    std::uniform_real_distribution<float> value(-0.1f * static_cast<float>(l + 1), 0.1f * static_cast<float>(l + 1));
    for (float& x : lanes[l]) x = value(random);
  }
  // Even frames get -0 and odd ones +0. The two compare equal as floats, so the stretch tells them
  // apart only because expectSameBits looks at bits. A request for 100 frames or fewer leaves the
  // loop without a pass.
  for (std::size_t i = 100; i < 140 && i < frames; ++i) lanes[0][i] = i % 2 == 0 ? -0.0f : 0.0f;
  return lanes;
}

// Frame i of the result holds one sample per lane side by side, lane l at i * kLanes + l. Nothing
// checks the range: from + n must not exceed the length of the lanes.
std::vector<float> interleave(const std::vector<std::vector<float>>& lanes, std::size_t from, std::size_t n) {
  std::vector<float> frames(n * kLanes);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t l = 0; l < kLanes; ++l) frames[i * kLanes + l] = lanes[l][from + i];
  }
  return frames;
}

// Awkward block sizes, different for the lanes and for the channels alone.
std::vector<std::size_t> blocks(std::size_t total, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> size(1, 1500);
  std::vector<std::size_t> result;
  for (std::size_t at = 0; at < total;) {
    // The last block is cut to what is left, so the sizes add up to exactly total. With 700 left
    // and 1200 drawn, the block is 700 and the loop ends.
    const std::size_t n = std::min(size(random), total - at);
    result.push_back(n);
    at += n;
  }
  return result;
}

// Lane l of the first n frames of made, appended to out[l].
void appendLanes(std::vector<std::vector<float>>& out, const std::vector<float>& made, std::size_t n) {
  // Here n counts frames, not floats, and whatever made holds past n * kLanes is ignored, so one
  // buffer can serve blocks of differing size.
  for (std::size_t l = 0; l < kLanes; ++l) {
    for (std::size_t i = 0; i < n; ++i) out[l].push_back(made[i * kLanes + l]);
  }
}

// Comparing bit patterns separates -0 from +0, which == would not. The length check comes first
// because a failed ASSERT returns, which keeps the loop from reading past the end of alone.
void expectSameBits(const std::vector<float>& lane, const std::vector<float>& alone) {
  ASSERT_EQ(lane.size(), alone.size());
  for (std::size_t i = 0; i < lane.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(lane[i]), std::bit_cast<std::uint32_t>(alone[i])) << "at " << i;
  }
}

TEST(LaneFilters, TheDecimatorGivesEachLaneWhatItsChannelGetsAlone) {
  constexpr std::size_t kFrames = 9000;
  const auto lanes = laneNoise(kFrames, 3);
  // No stage, one, two, five (mode 1's lower bound).
  const double kRates[][2] = {{8000, 7920}, {22050, 7920}, {48000, 7920}, {192000, 4000}};
  for (const auto& rates : kRates) {
    for (const Kernels* level : availableKernels()) {
      // The object lives to the end of this pass, so the lane filter and the lone channels it is
      // compared with are both set up and run under it.
      const ScopedKernels use(*level);
      SCOPED_TRACE(std::to_string(rates[0]) + " " + levelName(*level));
      LaneDecimator decimator;
      decimator.init(rates[0], rates[1]);
      std::vector<std::vector<float>> out(kLanes);
      std::vector<float> made(LaneDecimator::kMaxBlock * kLanes);
      std::size_t at = 0;
      for (std::size_t n : blocks(kFrames, 5)) {
        const std::vector<float> frames = interleave(lanes, at, n);
        // The count returned is that of the frames made, which decimation can leave below n. The
        // call runs while the arguments are evaluated, and made is passed by reference, so
        // appendLanes reads the new contents.
        appendLanes(out, made, decimator.process(frames.data(), n, made.data()));
        at += n;
      }
      for (std::size_t l = 0; l < kLanes; ++l) {
        SCOPED_TRACE(l);
        // A new decimator for each lane, since one filter's history must not run on from one
        // channel into the next.
        Decimator alone;
        alone.init(rates[0], rates[1]);
        EXPECT_EQ(decimator.stages(), alone.stages());
        EXPECT_EQ(decimator.delaySeconds(), alone.delaySeconds());
        std::vector<float> expected;
        std::vector<float> piece(Decimator::kMaxBlock + 64);
        std::size_t from = 0;
        // Another seed than the 5 used for the lanes, so the block borders fall elsewhere and both
        // sides must carry their history across different ones.
        for (std::size_t n : blocks(kFrames, 9)) {
          n = std::min(n, Decimator::kMaxBlock);
          const std::size_t count = alone.process(lanes[l].data() + from, n, piece.data());
          expected.insert(expected.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
          from += n;
        }
        expectSameBits(out[l], expected);
      }
    }
  }
}

TEST(LaneFilters, TheBandPassGivesEachLaneWhatItsTapsGiveItsChannelAlone) {
  constexpr std::size_t kFrames = 5000;
  const auto lanes = laneNoise(kFrames, 4);
  for (std::size_t tapCount : {1u, 3u, 37u, 83u}) {
    // Each lane's own taps, symmetric.
    std::vector<std::vector<float>> taps(kLanes, std::vector<float>(tapCount));
    // The taps are drawn before the loop over the kernels, so the kernels are tried on the same
    // taps.
    std::mt19937 random(static_cast<unsigned>(tapCount));
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    for (auto& t : taps) {
      // Each draw fills a tap and its mirror image. With 3 taps, k = 0 sets taps 0 and 2, and k =
      // 1 sets the middle one; with 1 tap, k = 0 sets it alone.
      for (std::size_t k = 0; k <= tapCount / 2; ++k) t[k] = t[tapCount - 1 - k] = value(random);
    }
    for (const Kernels* level : availableKernels()) {
      const ScopedKernels use(*level);
      SCOPED_TRACE(std::to_string(tapCount) + " " + levelName(*level));
      LaneBandPass filter;
      filter.init(tapCount);
      for (std::size_t l = 0; l < kLanes; ++l) filter.setTaps(l, taps[l]);
      std::vector<std::vector<float>> out(kLanes);
      std::vector<float> made(LaneBandPass::kMaxBlock * kLanes);
      std::size_t at = 0;
      for (std::size_t n : blocks(kFrames, 6)) {
        const std::vector<float> frames = interleave(lanes, at, n);
        std::copy(frames.begin(), frames.end(), filter.input(n));
        // Filtered in two calls, the first leaving some pending.
        const std::size_t first = n / 3;
        filter.process(first, made.data());
        filter.process(n - first, made.data() + first * kLanes);
        appendLanes(out, made, n);
        at += n;
      }
      for (std::size_t l = 0; l < kLanes; ++l) {
        SCOPED_TRACE(l);
        BandPassFilter alone;
        alone.init(taps[l]);
        // The filter gives one sample out for one in, so the output can be written in place at the
        // input's own offset.
        std::vector<float> expected(kFrames);
        std::size_t from = 0;
        for (std::size_t n : blocks(kFrames, 8)) {
          alone.process(lanes[l].data() + from, n, expected.data() + from);
          from += n;
        }
        expectSameBits(out[l], expected);
      }
    }
  }
}

TEST(LaneFilters, TheLevelPiecesAreTheHistorysOfBlocksOfTheMonoDecode) {
  constexpr std::size_t kFrames = 20000;
  auto lanes = laneNoise(kFrames, 7);
  // The noise of lane 3 stays within 0.4, so this sample sets the peak of its piece: piece 1 when
  // pieces are 320 long, piece 71 (samples 497 to 503) when they are 7.
  lanes[3][500] = 3.0f;  // a peak
  struct Case {
    std::string_view name;
    std::int64_t piece;
    std::int64_t block;
  };
  const Case kCases[] = {
      {"48 kHz at 1200 baud", 320, 4096},
      {"44.1 kHz at 1200 baud: pieces not whole fours", 294, 4096},
      {"blocks that are not whole fours either", 7, 1030},
  };
  for (const Case& c : kCases) {
    for (const Kernels* level : availableKernels()) {
      const ScopedKernels use(*level);
      SCOPED_TRACE(std::string(c.name) + " " + levelName(*level));
      LaneLevels levels;
      levels.init(c.piece, c.block);
      std::vector<std::vector<LaneLevels::Piece>> pieces(kLanes);
      std::size_t at = 0;
      for (std::size_t n : blocks(kFrames, 11)) {
        const std::vector<float> frames = interleave(lanes, at, n);
        // The callback gets one piece per lane, p[l] being that of lane l.
        levels.add(frames.data(), n, [&](const LaneLevels::Piece* p) {
          for (std::size_t l = 0; l < kLanes; ++l) pieces[l].push_back(p[l]);
        });
        at += n;
      }
      for (std::size_t l = 0; l < kLanes; ++l) {
        SCOPED_TRACE(l);
        LevelHistory alone;
        alone.init(c.piece);
        LevelHistory lane;
        lane.init(c.piece);
        // The lone channel is fed in steps of c.block, the size levels.init was given, while the
        // lanes came in random blocks. Float sums depend on how the additions are grouped, and the
        // sums of squares are compared exactly below.
        for (std::size_t from = 0; from < kFrames; from += static_cast<std::size_t>(c.block)) {
          alone.add(lanes[l].data() + from, std::min<std::size_t>(static_cast<std::size_t>(c.block), kFrames - from));
        }
        for (const LaneLevels::Piece& p : pieces[l]) lane.addPiece(p.peak, p.sumSquares);
        // An unfinished piece at the end is not handed out: 20000 frames give 62 pieces of 320,
        // with 160 frames left over.
        ASSERT_EQ(pieces[l].size(), kFrames / static_cast<std::size_t>(c.piece));
        for (std::int64_t p = 0; p < static_cast<std::int64_t>(pieces[l].size()); ++p) {
          // The stretch asked for is exactly one piece, for example 640 to 960 for piece 2 of 320,
          // so a difference is pinned to the piece it arose in.
          const LevelMeter a = alone.over(p * c.piece, (p + 1) * c.piece);
          const LevelMeter b = lane.over(p * c.piece, (p + 1) * c.piece);
          ASSERT_EQ(std::bit_cast<std::uint32_t>(b.peak()), std::bit_cast<std::uint32_t>(a.peak())) << "piece " << p;
          ASSERT_EQ(b.sumSquares(), a.sumSquares()) << "piece " << p;
        }
      }
    }
  }
}

TEST(LaneFilters, TransposedLanesGoEachToItsOwnStream) {
  // The call below asks for 33 frames, but there are 40 here, so working in whole eights stays
  // inside the input.
  const auto lanes = laneNoise(40, 2);
  std::vector<float> frames = interleave(lanes, 0, 40);
  // laneNoise puts its -0 stretch from frame 100 on, beyond these 40 frames, so one is set by
  // hand. Adding +0 turns it into +0; without addZero the sign must survive.
  frames[3 * kLanes + 2] = -0.0f;
  for (const Kernels* level : availableKernels()) {
    const ScopedKernels use(*level);
    for (bool addZero : {false, true}) {
      SCOPED_TRACE(levelName(*level) + (addZero ? ", + 0" : ""));
      // Five lanes of 33 frames: written up to 40 (whole eights), the other
      // lanes and the rest left as they were.
      std::vector<std::vector<float>> out(kLanes, std::vector<float>(48, 7.0f));
      std::vector<float*> streams;
      for (auto& o : out) streams.push_back(o.data());
      transposeLanes(frames.data(), 33, 5, streams.data(), addZero);
      for (std::size_t l = 0; l < kLanes; ++l) {
        // Frames 33 to 39 are not checked, as they may or may not be written.
        for (std::size_t t = 0; t < 33; ++t) {
          const float expected = l < 5 ? (addZero ? frames[t * kLanes + l] + 0.0f : frames[t * kLanes + l]) : 7.0f;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(out[l][t]), std::bit_cast<std::uint32_t>(expected)) << l << " " << t;
        }
        // Index 40 is the first past the whole eights, so the 7 must still stand there, in the
        // five lanes written as well as in the others.
        EXPECT_EQ(out[l][40], 7.0f);
      }
    }
  }
}

}  // namespace

}  // namespace quorvel
