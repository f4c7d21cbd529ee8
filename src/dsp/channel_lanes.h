#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "dsp/lane_filters.h"
#include "dsp/simd_float.h"
#include "dsp/software_comparator.h"

namespace quorvel {

// The front end of several channels of one input, up to kLanes of them side
// by side in the lanes of each vector: the interleaved frames are read once,
// and each group of channels is levelled, decimated and band-passed together,
// instead of each channel being picked out of the frames and filtered alone.
// Each channel's filtered signal then goes, a turn at a time, to the crossing
// search of its own comparator, which equalises, times and hands on as it
// does for one channel. Every channel's crossings come out bit for bit as
// its comparator alone makes them from the channel as a mono input read in
// blocks of monoBlock frames (its turns end at the same samples, and its
// taps move at the same turns), and so do the level pieces of its history.
// Comparators that clip or shift the decimated signal (worksBlocks()) do
// that each for its own channel, block by block as the mono input's come:
// the lanes then gather a whole block before it goes on, and scan its
// turns before the next one is clipped.
//
// Channel: auto& comparator(), a SoftwareComparator; void addLevelPiece(float
// peak, double sumSquares) for each piece of its history; void advance()
// after each block; void finishChains() after the comparator's last turn.
template <typename Channel>
class ChannelLanes {
 public:
  // channels[i] takes the sample at columns[i] of each frame of stride
  // samples; each one's comparator and level history started alike (one
  // rate, one set of options). levels: the level pieces are wanted (a
  // history or a live level shows them); without, none is measured. False
  // when a comparator cannot take turns: then each channel is fed alone.
  bool init(std::span<Channel* const> channels, std::span<const std::size_t> columns, std::size_t stride,
            std::int64_t pieceSamples, std::int64_t monoBlock, bool levels = true) {
    groups_.clear();
    levels_ = levels;
    channels_.assign(channels.begin(), channels.end());
    if (channels.empty() || channels.size() != columns.size()) return false;
    for (Channel* channel : channels) {
      if (!channel->comparator().takesTurns()) return false;
    }
    stride_ = stride;
    const auto& first = channels[0]->comparator();
    const FrontEndPlan& plan = first.plan();
    mixes_ = first.mixesTaps();
    turn_ = first.turnLength();
    flush_ = first.flushSamples();
    blocks_ = first.worksBlocks();
    clips_ = first.clipsWork();
    delays_ = first.delaysWork();
    history_ = first.shifterHistory();
    monoBlock_ = static_cast<std::size_t>(std::max<std::int64_t>(monoBlock, 1));
    blockAt_ = 0;
    readAt_ = 0;
    blockLength_ = nextBlockLength();
    // Turns of a lane skipped as silence are written here, and never read.
    if (blocks_) unread_.assign(blockTurn() + 8, 0.0f);
    flat_.assign(plan.flatTaps.begin(), plan.flatTaps.begin() + static_cast<std::ptrdiff_t>(plan.tapCount));
    slope_.assign(plan.slopeTaps.begin(), plan.slopeTaps.begin() + static_cast<std::ptrdiff_t>(plan.tapCount));
    mixed_.assign(plan.tapCount, 0.0f);
    groups_.resize((channels.size() + kLanes - 1) / kLanes);
    if (groups_.size() > kMaxGroups) return false;
    zeros_.assign(kPiece * kLanes, 0.0f);
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      Group& group = groups_[g];
      group.lanes = std::min(kLanes, channels.size() - g * kLanes);
      group.contiguous = group.lanes == kLanes;
      for (std::size_t l = 0; l < group.lanes; ++l) {
        group.channels[l] = channels[g * kLanes + l];
        group.columns[l] = columns[g * kLanes + l];
        group.contiguous = group.contiguous && group.columns[l] == group.columns[0] + l;
      }
      group.decimator.init(plan.inputRate, plan.decimatorMinRate);
      // A block's decimated frames, and room for a last eight past them.
      blockWork_ = (LaneDecimator::kMaxBlock >> group.decimator.stages()) + 1 + 8;
      group.filter.init(plan.tapCount);
      // The flat taps, a flat chain's for good; a chain that mixes its
      // tilt into them gets its own at its first turn.
      group.weights.fill(std::numeric_limits<float>::quiet_NaN());
      for (std::size_t l = 0; l < kLanes; ++l) group.filter.setTaps(l, flat_);
      group.levels.init(pieceSamples, monoBlock);
      group.out.assign((std::max(turn_, blockTurn()) + 8) * kLanes, 0.0f);
      if (blocks_) group.block.assign((history_ + blockWork_) * kLanes, 0.0f);
    }
    if (blocks_) lane_.assign(blockWork_, 0.0f);
    return true;
  }

  // count frames of every channel of the input: floats, or 16-bit PCM
  // (the machine's byte order), which becomes floats scaled by 2^-15 as the
  // lanes are picked out, as a SampleSource converts it.
  template <typename Sample>  // float or std::int16_t
  void feed(const Sample* frames, std::size_t count, bool bounded) {
    if (blocks_) {
      feedBlocks(frames, count, bounded);
      return;
    }
    while (count > 0) {
      const std::size_t n = std::min(count, kPiece);
      gather(frames, n);
      for (Group& group : groups_) feedGroup(group, n, bounded);
      for (Channel* channel : channels_) {
        channel->comparator().countInput(n);
        channel->advance();
      }
      frames += n * stride_;
      count -= n;
    }
  }

  // The input has ended: the last turn, then silence through the filters
  // as each comparator's finish() pushes it, then each chain's end.
  void finish() {
    if (blocks_) {
      finishBlocks();
      return;
    }
    for (Group& group : groups_) drain(group, true);
    std::int64_t remaining = flush_;
    while (remaining > 0) {
      // In the comparator's blocks: a turn ends at each one's end.
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kFlushBlock));
      for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, kPiece);
        for (Group& group : groups_) decimate(group, zeros_.data(), n);
        done += n;
      }
      for (Group& group : groups_) drain(group, true);
      remaining -= static_cast<std::int64_t>(count);
    }
    for (Channel* channel : channels_) {
      channel->comparator().endTurns();
      channel->finishChains();
    }
  }

 private:
  // Frames taken at a time; the decimator's and the filter's buffers have
  // room for more.
  static constexpr std::size_t kPiece = 2048;
  static constexpr std::int64_t kFlushBlock = LaneDecimator::kMaxBlock;
  // Groups gathered in one pass over the frames (a decode takes at most 255
  // channels: 32 groups).
  static constexpr std::size_t kMaxGroups = 64;

  struct Group {
    std::size_t lanes = 0;
    bool contiguous = false;  // all kLanes, side by side in a frame
    std::array<Channel*, kLanes> channels{};
    std::array<std::size_t, kLanes> columns{};
    std::array<float, kLanes> weights{};  // the tilt each lane's taps are mixed for
    std::size_t zeroRun = 0;              // frames of 0 that came last
    std::size_t quietScanned = 0;         // and of 0 (or -0) that the crossing searches saw last
    // Of a block gathered whole (worksBlocks()): the shifters' history,
    // then its decimated frames so far; each lane's input samples' bits,
    // all or'ed; its turns are skipped as silence.
    std::vector<float> block;
    std::size_t worked = 0;
    std::array<std::uint32_t, kLanes> bits{};
    std::array<bool, kLanes> skipped{};
    LaneDecimator decimator;
    LaneBandPass filter;
    LaneLevels levels;
    std::vector<float> out;  // a turn, filtered
  };

  // Each group's lanes of n frames, straight into its decimator's input:
  // frame by frame, so that each frame is read while it is at hand; the
  // groups of eight channels side by side in the frames together.
  template <typename Sample>
  void gather(const Sample* frames, std::size_t n) {
    std::array<float*, kMaxGroups> whole{};
    std::array<std::size_t, kMaxGroups> columns{};
    std::size_t count = 0;
    for (Group& group : groups_) {
      float* to = group.decimator.input();
      if (group.contiguous) {
        whole[count] = to;
        columns[count] = group.columns[0];
        ++count;
        continue;
      }
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t l = 0; l < group.lanes; ++l)
          to[i * kLanes + l] = laneSample(frames[i * stride_ + group.columns[l]]);
      }
    }
    gatherLanes(frames, n, stride_, whole.data(), columns.data(), count);
  }

  void feedGroup(Group& group, std::size_t n, bool bounded) {
    float* in = levelAndBound(group, n, bounded);
    decimate(group, in, n);
    drain(group, false);
  }

  // The n frames gathered into the group's decimator's input: their level
  // as they came, as the channel's history keeps it, then bounded.
  float* levelAndBound(Group& group, std::size_t n, bool bounded) {
    float* in = group.decimator.input();
    if (levels_) {
      group.levels.add(in, n, [&](const LaneLevels::Piece* pieces) {
        for (std::size_t l = 0; l < group.lanes; ++l)
          group.channels[l]->addLevelPiece(pieces[l].peak, pieces[l].sumSquares);
      });
    }
    if (!bounded) {
      for (std::size_t i = 0; i < n * kLanes; i += 4) storeFloat4(in + i, boundedSamples(loadFloat4(in + i)));
    }
    return in;
  }

  // n frames at in through the group's decimator to its filter's input;
  // digital silence after enough of it without the arithmetic (as a
  // comparator skips it, but in every lane at once).
  void decimate(Group& group, const float* in, std::size_t n) {
    const bool zero = zeroFrames(in, n);
    const bool quiet = zero && group.zeroRun >= group.decimator.quietFrames();
    group.zeroRun = zero ? group.zeroRun + n : 0;
    if (quiet) {
      group.filter.appendZeros(group.decimator.skipZeros(n));
      return;
    }
    const std::size_t most = (n >> group.decimator.stages()) + 1;
    group.filter.append(group.decimator.process(in, n, group.filter.room(most)));
  }

  // Every whole turn waiting; with partial, also a last shorter one.
  void drain(Group& group, bool partial) {
    while (group.filter.pending() >= turn_ || (partial && group.filter.pending() > 0)) {
      turn(group, std::min(turn_, group.filter.pending()));
    }
  }

  void turn(Group& group, std::size_t m) {
    if (group.filter.quiet() && group.quietScanned >= CrossingTimer::kQuietHistory) {
      // Zeros in, zeros out, and the crossing searches have seen zeros
      // long enough to find nothing in them.
      group.filter.skip(m);
      for (std::size_t l = 0; l < group.lanes; ++l) group.channels[l]->comparator().skipTurn(m);
      group.quietScanned += m;
      return;
    }
    if (mixes_) retap(group);
    group.filter.process(m, group.out.data());
    std::array<float*, kLanes> inputs{};
    for (std::size_t l = 0; l < group.lanes; ++l) inputs[l] = group.channels[l]->comparator().turnInput();
    // The flat chain's signal is flat + 0 * slope there, the slope not
    // computed (0): a -0 comes out +0.
    transposeLanes(group.out.data(), m, group.lanes, inputs.data(), !mixes_);
    for (std::size_t l = 0; l < group.lanes; ++l) group.channels[l]->comparator().scanTurn(m);
    std::size_t zeros = 0;
    while (zeros < m && zeroFrames(group.out.data() + (m - 1 - zeros) * kLanes, 1)) ++zeros;
    group.quietScanned = zeros == m ? group.quietScanned + m : zeros;
  }

  // The longest turn of a block gathered whole.
  static constexpr std::size_t blockTurn() {
    return std::remove_reference_t<decltype(std::declval<Channel&>().comparator())>::kBlockTurn;
  }
  // The blocks as a mono input's reads of monoBlock_ frames come to its
  // comparator: each read cut into blocks of at most its kBlock.
  std::size_t nextBlockLength() const {
    return std::min(monoBlock_ - readAt_, static_cast<std::size_t>(LaneDecimator::kMaxBlock));
  }

  template <typename Sample>
  void feedBlocks(const Sample* frames, std::size_t count, bool bounded) {
    while (count > 0) {
      const std::size_t n = std::min({count, blockLength_ - blockAt_, kPiece});
      gather(frames, n);
      for (Group& group : groups_) gatherBlock(group, n, bounded);
      blockAt_ += n;
      frames += n * stride_;
      count -= n;
      if (blockAt_ == blockLength_) endBlocks();
    }
  }

  // The block's frames so far through its channels' stages and turns, and
  // counted as input; the next block starts.
  void endBlocks() {
    for (Group& group : groups_) endBlock(group, blockAt_);
    for (Channel* channel : channels_) {
      channel->comparator().countInput(blockAt_);
      channel->advance();
    }
    readAt_ = (readAt_ + blockAt_) % monoBlock_;
    blockAt_ = 0;
    blockLength_ = nextBlockLength();
  }

  // n frames gathered into the group's decimator's input: levelled,
  // bounded, told as silence or not, and decimated to the block's end.
  void gatherBlock(Group& group, std::size_t n, bool bounded) {
    const float* in = levelAndBound(group, n, bounded);
    // A comparator skips only blocks of +0: the bits tell.
    Int4 low = {0, 0, 0, 0};
    Int4 high = low;
    for (std::size_t i = 0; i < n * kLanes; i += kLanes) {
      low |= std::bit_cast<Int4>(loadFloat4(in + i));
      high |= std::bit_cast<Int4>(loadFloat4(in + i + 4));
    }
    for (std::size_t l = 0; l < 4; ++l) {
      group.bits[l] |= static_cast<std::uint32_t>(low[l]);
      group.bits[l + 4] |= static_cast<std::uint32_t>(high[l]);
    }
    decimateBlock(group, in, n);
  }

  // n frames at in through the decimator, after the block's frames so far.
  void decimateBlock(Group& group, const float* in, std::size_t n) {
    float* out = group.block.data() + (history_ + group.worked) * kLanes;
    const bool zero = zeroFrames(in, n);
    const bool quiet = zero && group.zeroRun >= group.decimator.quietFrames();
    group.zeroRun = zero ? group.zeroRun + n : 0;
    if (quiet) {
      const std::size_t w = group.decimator.skipZeros(n);
      std::fill_n(out, w * kLanes, 0.0f);
      group.worked += w;
      return;
    }
    group.worked += group.decimator.process(in, n, out);
  }

  // A block of count frames, decimated: each lane through its comparator's
  // stages (unless its comparator skips the block), into the filter, and
  // the block's turns.
  void endBlock(Group& group, std::size_t count) {
    const std::size_t w = group.worked;
    // The block after the shifter's history.
    float* block = group.block.data() + history_ * kLanes;
    for (std::size_t l = 0; l < group.lanes; ++l) {
      group.skipped[l] = group.channels[l]->comparator().skipsBlock(group.bits[l] == 0, count);
    }
    if (clips_ && w > 0) clipBlock(group, block, w);
    // Into the filter delayed by half the history where the tones' offset
    // is followed (as the shifter delays what it does not move), all lanes
    // together; then each lane whose tones are moved, alone.
    float* to = group.filter.room(w);
    std::copy_n(delays_ ? group.block.data() + history_ / 2 * kLanes : block, w * kLanes, to);
    for (std::size_t l = 0; l < group.lanes; ++l) {
      auto& comparator = group.channels[l]->comparator();
      if (group.skipped[l] || w == 0 || !comparator.shiftsWork()) continue;
      for (std::size_t i = 0; i < w; ++i) lane_[i] = block[i * kLanes + l];
      comparator.shiftWork(lane_.data(), w, group.block.data() + l, kLanes);
      for (std::size_t i = 0; i < w; ++i) to[i * kLanes + l] = lane_[i];
    }
    // The block's last frames become the history before the next one.
    if (history_ > 0)
      std::memmove(group.block.data(), group.block.data() + w * kLanes, history_ * kLanes * sizeof(float));
    group.filter.append(w);
    group.worked = 0;
    group.bits.fill(0);
    while (group.filter.pending() > 0) scanBlockTurn(group, std::min(blockTurn(), group.filter.pending()));
  }

  // The n frames of a block through each lane's clipper (but those skipped
  // as silence), side by side: the lanes with a click clipped together, the
  // lanes past them left as they are (their bounds infinite).
  void clipBlock(Group& group, float* block, std::size_t n) {
    std::array<float, kLanes> spreads{};
    for (std::size_t l = 0; l < group.lanes; ++l) spreads[l] = group.channels[l]->comparator().clipper().spreadBound();
    std::array<ImpulseClipper::Measure, kLanes> measures{};
    measureLanes(block, n, spreads, measures);
    std::array<float, kLanes> bounds{};
    std::array<float, kLanes> detects{};
    bounds.fill(std::numeric_limits<float>::infinity());
    detects.fill(std::numeric_limits<float>::infinity());
    bool clicks = false;
    for (std::size_t l = 0; l < group.lanes; ++l) {
      if (group.skipped[l]) continue;
      auto& comparator = group.channels[l]->comparator();
      if (comparator.clipper().clipsTo(measures[l], bounds[l], detects[l])) {
        clicks = true;
      } else {
        bounds[l] = std::numeric_limits<float>::infinity();
        detects[l] = std::numeric_limits<float>::infinity();
        comparator.passClipper(measures[l], measures[l].sumSquares, 0, n);
      }
    }
    if (!clicks) return;
    std::array<float, kLanes> sums{};
    std::array<std::size_t, kLanes> beyond{};
    clipLanes(block, n, bounds, detects, sums, beyond);
    for (std::size_t l = 0; l < group.lanes; ++l) {
      if (!group.skipped[l] && bounds[l] != std::numeric_limits<float>::infinity())
        group.channels[l]->comparator().passClipper(measures[l], sums[l], beyond[l], n);
    }
  }

  // Each lane's measure of n frames as its clipper takes it of the lane
  // alone: the squares summed by place modulo 4 up to the last whole four,
  // the four sums added in pairs, then the rest one by one; the largest
  // magnitude; the samples beyond spreads[l], counted the same way.
  static void measureLanes(const float* frames, std::size_t n, const std::array<float, kLanes>& spreads,
                           std::array<ImpulseClipper::Measure, kLanes>& out) {
    Float4 wide[2];
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::size_t k = 0; k < 4; ++k) wide[h][k] = spreads[4 * h + k];
    }
    Float4 sums[4][2] = {};
    Float4 most[4][2] = {};
    Int4 spread[4][2] = {};
    // The magnitude: the sign bit cleared.
    const Int4 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    const std::size_t fours = n & ~std::size_t{3};
    for (std::size_t i = 0; i < fours; i += 4) {
      for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t h = 0; h < 2; ++h) {
          const Float4 v = loadFloat4(frames + (i + j) * kLanes + 4 * h);
          sums[j][h] += v * v;
          const auto a = std::bit_cast<Float4>(std::bit_cast<Int4>(v) & magnitude);
          most[j][h] = a > most[j][h] ? a : most[j][h];
          spread[j][h] -= a > wide[h];  // -1 in each lane beyond
        }
      }
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::size_t h = l / 4;
      const std::size_t k = l % 4;
      float sum = (sums[0][h][k] + sums[1][h][k]) + (sums[2][h][k] + sums[3][h][k]);
      float largest = std::max(std::max(most[0][h][k], most[1][h][k]), std::max(most[2][h][k], most[3][h][k]));
      auto beyond = static_cast<std::size_t>((spread[0][h][k] + spread[1][h][k]) + (spread[2][h][k] + spread[3][h][k]));
      for (std::size_t i = fours; i < n; ++i) {
        const float x = frames[i * kLanes + l];
        sum += x * x;
        largest = std::max(largest, std::fabs(x));
        beyond += std::fabs(x) > spreads[l] ? 1 : 0;
      }
      out[l] = {sum, largest, beyond};
    }
  }

  // Each lane's n frames clipped to +-bounds[l] as its clipper clips the
  // lane alone, in the same order: sums[l], the sum of squares of what is
  // left; beyond[l], the samples beyond +-detects[l].
  static void clipLanes(float* frames, std::size_t n, const std::array<float, kLanes>& bounds,
                        const std::array<float, kLanes>& detects, std::array<float, kLanes>& sums,
                        std::array<std::size_t, kLanes>& beyond) {
    Float4 high[2];
    Float4 far[2];
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::size_t k = 0; k < 4; ++k) {
        high[h][k] = bounds[4 * h + k];
        far[h][k] = detects[4 * h + k];
      }
    }
    const Int4 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    Float4 squares[4][2] = {};
    Int4 counts[4][2] = {};
    const std::size_t fours = n & ~std::size_t{3};
    for (std::size_t i = 0; i < fours; i += 4) {
      for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t h = 0; h < 2; ++h) {
          float* at = frames + (i + j) * kLanes + 4 * h;
          Float4 v = loadFloat4(at);
          const auto a = std::bit_cast<Float4>(std::bit_cast<Int4>(v) & magnitude);
          counts[j][h] -= a > far[h];  // -1 in each lane beyond
          v = v > high[h] ? high[h] : v;
          v = v < -high[h] ? -high[h] : v;
          storeFloat4(at, v);
          squares[j][h] += v * v;
        }
      }
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::size_t h = l / 4;
      const std::size_t k = l % 4;
      float sum = (squares[0][h][k] + squares[1][h][k]) + (squares[2][h][k] + squares[3][h][k]);
      auto count = static_cast<std::size_t>((counts[0][h][k] + counts[1][h][k]) + (counts[2][h][k] + counts[3][h][k]));
      for (std::size_t i = fours; i < n; ++i) {
        float& x = frames[i * kLanes + l];
        count += std::fabs(x) > detects[l] ? 1 : 0;
        x = std::clamp(x, -bounds[l], bounds[l]);
        sum += x * x;
      }
      sums[l] = sum;
      beyond[l] = count;
    }
  }

  // A turn of the block: each lane's scanned, or skipped where its
  // comparator skipped the block (its band-pass holds zeros then).
  void scanBlockTurn(Group& group, std::size_t m) {
    bool skipped = true;
    for (std::size_t l = 0; l < group.lanes; ++l) skipped = skipped && group.skipped[l];
    if (skipped && group.filter.quiet()) {
      group.filter.skip(m);
      for (std::size_t l = 0; l < group.lanes; ++l) group.channels[l]->comparator().skipTurn(m);
      return;
    }
    if (mixes_) retap(group);
    group.filter.process(m, group.out.data());
    std::array<float*, kLanes> inputs{};
    for (std::size_t l = 0; l < group.lanes; ++l)
      inputs[l] = group.skipped[l] ? unread_.data() : group.channels[l]->comparator().turnInput();
    transposeLanes(group.out.data(), m, group.lanes, inputs.data(), !mixes_);
    for (std::size_t l = 0; l < group.lanes; ++l) {
      auto& comparator = group.channels[l]->comparator();
      if (group.skipped[l]) {
        comparator.skipTurn(m);
      } else {
        comparator.scanTurn(m);
      }
    }
  }

  // The input has ended: the last block (a shorter one), then the silence
  // that each comparator's finish() pushes through, in its blocks.
  void finishBlocks() {
    if (blockAt_ > 0) endBlocks();
    std::int64_t remaining = flush_;
    while (remaining > 0) {
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kFlushBlock));
      blockLength_ = count;
      for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, kPiece);
        for (Group& group : groups_) decimateBlock(group, zeros_.data(), n);
        done += n;
      }
      for (Group& group : groups_) endBlock(group, count);
      remaining -= static_cast<std::int64_t>(count);
    }
    for (Channel* channel : channels_) {
      channel->comparator().endTurns();
      channel->finishChains();
    }
  }

  // Each lane's taps mixed for its chain's tilt now.
  void retap(Group& group) {
    for (std::size_t l = 0; l < group.lanes; ++l) {
      const float w = group.channels[l]->comparator().chainTilt(0);
      if (w == group.weights[l]) continue;
      // As the comparator mixes its own taps: flat + w * slope.
      for (std::size_t k = 0; k < mixed_.size(); ++k) mixed_[k] = flat_[k] + w * slope_[k];
      group.filter.setTaps(l, mixed_);
      group.weights[l] = w;
    }
  }

  std::vector<Channel*> channels_;
  std::vector<Group> groups_;
  std::size_t stride_ = 1;
  bool mixes_ = false;
  bool levels_ = true;  // the level pieces are measured
  std::size_t turn_ = 1;
  std::int64_t flush_ = 0;
  std::vector<float> flat_;
  std::vector<float> slope_;
  std::vector<float> mixed_;
  std::vector<float> zeros_;  // the silence that finish() pushes through
  bool blocks_ = false;       // the comparators work blocks (worksBlocks())
  std::size_t monoBlock_ = 1;
  std::size_t readAt_ = 0;       // frames into the mono input's read
  std::size_t blockLength_ = 1;  // frames of the block now gathered
  std::size_t blockAt_ = 0;      // and so far
  std::size_t blockWork_ = 0;    // frames of room for a block's decimated ones
  bool clips_ = false;           // the comparators clip (clipsWork())
  bool delays_ = false;          // and delay what they do not shift (delaysWork())
  std::size_t history_ = 0;      // their shifters' history (shifterHistory())
  std::vector<float> lane_;      // one lane of a block's decimated frames
  std::vector<float> unread_;
};

}  // namespace quorvel
