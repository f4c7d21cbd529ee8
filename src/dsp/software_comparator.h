#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "core/stage_contracts.h"
#include "core/tick.h"
#include "dsp/band_pass_filter.h"
#include "dsp/crossing_timer.h"
#include "dsp/decimator.h"
#include "dsp/front_end_plan.h"
#include "dsp/impulse_clipper.h"
#include "dsp/kernels.h"
#include "dsp/simd_float.h"
#include "dsp/tone_balance.h"
#include "dsp/tone_offset.h"
#include "dsp/tone_shifter.h"

namespace quorvel {

// Makes samples finite and bounded before any arithmetic: a NaN or an
// infinity from a broken file becomes silence, a huge value the bound, so no
// filter sum can overflow.
inline float boundedSample(float v) {
  constexpr float kBound = 1.0e6f;
  // Selects without branches.
  v = v > kBound ? kBound : v;
  v = v < -kBound ? -kBound : v;
  return v == v ? v : 0.0f;
}

// The same for four samples.
inline Float4 boundedSamples(Float4 v) {
  constexpr float kBound = 1.0e6f;
  const Float4 high = {kBound, kBound, kBound, kBound};
  v = selectFloat4(v > high, high, v);
  v = selectFloat4(v < -high, -high, v);
  const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  return selectFloat4(v == v, v, zero);
}

// A comparator chain with this tilt follows the balance of the tones it
// hears (ToneBalance) instead of keeping one.
inline constexpr double kFollowTones = std::numeric_limits<double>::infinity();

// The software comparator: audio samples in, the intervals between the
// zero crossings of the band-passed signal out, in ticks, as the serial
// capture delivers them (differences of rounded absolute times, saturated
// at 32767), each with the absolute time of its crossing, which does not
// saturate; in blocks, one per turn of a chain. Several chains can run side by side on the same audio, each
// with its own equalisation and its own sink; they share the decimation
// and the two band-pass filters (see FrontEndPlan), so a chain costs little
// more than its crossing search. Fixed storage, the same work for every
// block, no allocation after init.
// Next: void feedIntervals(const std::int64_t* ends, const Tick* intervals,
// std::size_t n), n >= 1: interval i ended at ends[i].
template <IntervalBlockSink Next, std::size_t kMaxChains = 1>
class SoftwareComparator {
 public:
  static constexpr std::size_t kBlock = Decimator::kMaxBlock;
  static constexpr std::int64_t kMaxInterval = 32767;

  SoftwareComparator() = default;
  // One chain into next, flat.
  explicit SoftwareComparator(Next& next) { chains_[0].next = &next; }

  // Chain i feeds sinks[i] with the band tilted by about 6 * tilts[i] dB per
  // octave (positive lifts the upper tone, undoing de-emphasis), or follows
  // the tones (kFollowTones). shiftHz: the heard tones lie that far above
  // the mode's (ToneShifter). False when the sample rate is not supported,
  // or the heard tones do not fit it. Without the filter, one fixed chain
  // only, unshifted. planned: the plan of a comparator set up with the same
  // band, rate, filter and shift (another channel of the input), taken
  // instead of designing the filters again.
  bool init(const ToneBand& band, double sampleRate, bool filter, std::span<const double> tilts,
            std::span<Next* const> sinks, double shiftHz = 0.0, const FrontEndPlan* planned = nullptr) {
    if (tilts.size() != sinks.size() || sinks.empty() || sinks.size() > kMaxChains) return false;
    if (!filter && (sinks.size() != 1 || tilts[0] == kFollowTones)) return false;
    if (planned != nullptr) {
      plan_ = *planned;
    } else if (!planFrontEnd(band, sampleRate, filter, plan_, shiftHz)) {
      return false;
    }
    decimator_.init(plan_.inputRate, plan_.decimatorMinRate);
    clipper_.init(plan_.workRate);
    clipping_ = clipWanted_ && plan_.filter;
    fixedShift_ = plan_.shiftHz != 0.0;
    shifting_ = fixedShift_;
    // Tones off where they should be (the mode's, or the mode's moved by the
    // shift given) found and moved back; not where the heard band could not
    // fit the work rate.
    const double reach = ToneOffset::reachFor(band);
    following_ = followWanted_ && plan_.filter &&
                 bandTopHz(band) + std::max(plan_.shiftHz, 0.0) + reach < plan_.workRate / 3.0 &&
                 shifter_.initFollowing(band, plan_.shiftHz, reach, plan_.workRate);
    if (fixedShift_ && !following_ && !shifter_.init(band, plan_.shiftHz, plan_.workRate)) return false;
    offset_.init(band, reach);
    chainCount_ = sinks.size();
    if (chains_.size() < chainCount_) chains_.resize(chainCount_);
    slopeUsed_ = false;
    for (double tilt : tilts) slopeUsed_ = slopeUsed_ || tilt != 0.0;
    // A single chain filters with its own taps, flat + tilt * slope, in one
    // pass (remixed each turn while it follows the tones); several chains
    // share the two filters' outputs.
    ownTaps_ = sinks.size() == 1 && slopeUsed_;
    if (ownTaps_) {
      filter_.init({plan_.flatTaps.data(), plan_.tapCount});
    } else {
      filter_.init({plan_.flatTaps.data(), plan_.tapCount}, {plan_.slopeTaps.data(), plan_.tapCount});
    }
    const double turnSeconds = static_cast<double>(kTurn) / plan_.workRate;
    const double delay = delaySeconds();
    for (std::size_t i = 0; i < chainCount_; ++i) {
      Chain& chain = chains_[i];
      chain.next = sinks[i];
      chain.follows = tilts[i] == kFollowTones;
      chain.balance.init(band, turnSeconds);
      chain.weight = chain.follows ? chain.balance.tilt() : static_cast<float>(tilts[i]);
      chain.timer.init(plan_.workRate, delay, filter);
      chain.lastTicks = 0;
    }
    inputSamples_ = 0;
    if (ownTaps_) mixTaps(chains_[0].weight);
    // Zeros enough to clear the decimator, then the band-pass filter's
    // history and the crossing search's window at the work rate.
    zeroRun_ = 0;
    quietSamples_ = decimator_.quietSamples() +
                    ((plan_.tapCount + (following_ ? shifter_.taps() : 0) + CrossingTimer::kQuietHistory + 4)
                     << decimator_.stages());
    return true;
  }

  // The single chain of the constructor, flat or bare.
  bool init(const ToneBand& band, double sampleRate, bool filter = true, double tilt = 0.0) {
    Next* sink = chains_[0].next;
    return init(band, sampleRate, filter, std::span<const double>(&tilt, 1), std::span<Next* const>(&sink, 1));
  }

  void feedSamples(const float* samples, std::size_t n) {
    while (n > 0) {
      const std::size_t count = std::min(n, kBlock);
      // Four at a time as far as the input goes, then one by one.
      std::size_t i = 0;
      for (; i + 4 <= count; i += 4) storeFloat4(block_.data() + i, boundedSamples(loadFloat4(samples + i)));
      for (; i < count; ++i) block_[i] = boundedSample(samples[i]);
      processBlock(block_.data(), count);
      inputSamples_ += static_cast<std::int64_t>(count);
      samples += count;
      n -= count;
    }
  }

  // As feedSamples, for samples already known to be finite and within the
  // bound (integer PCM scaled to -1..1): straight into the decimator.
  void feedBoundedSamples(const float* samples, std::size_t n) { feedBlocks(samples, n); }

  // 16-bit PCM in the machine's byte order, full scale 32768: converted
  // inside the decimator's first stage, without a pass of its own.
  void feedPcm16(const std::int16_t* samples, std::size_t n) { feedBlocks(samples, n); }

  // Blocks of digital silence (every sample 0) that come after enough of
  // it to leave every filter holding zeros are skipped: their outputs
  // would be zeros and find no crossing. On unless a test compares.
  void skipSilence(bool skip) { skipSilence_ = skip; }

  // The input has ended: pushes silence through the filters so that the
  // last of the signal comes out, then a last interval up to the end, so
  // the receivers work off the time since their last crossing.
  void finish() {
    auto remaining = flushSamples();
    block_.fill(0.0f);
    while (remaining > 0) {
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kBlock));
      processBlock(block_.data(), count);
      remaining -= static_cast<std::int64_t>(count);
    }
    endTurns();
  }

  // Clicks clipped ahead of the band-pass filter (ImpulseClipper); off
  // unless asked for, and only with the filter (the bare comparator's signs
  // would not change). Takes effect at the next init.
  void setClipping(bool on) { clipWanted_ = on; }
  // Tones off the mode's followed and moved back (ToneOffset, ToneShifter)
  // when no shift is given; off unless asked for, and only with the
  // filter. Takes effect at the next init.
  void setFollowingOffset(bool on) { followWanted_ = on; }
  // How far the tones are moved now, in Hz.
  double shiftHz() const { return shifting_ ? shifter_.shiftHz() : 0.0; }

  // For a front end that filters several channels side by side
  // (ChannelLanes) and hands each one chain's filtered signal a turn at a
  // time: it can when there is one chain, filtered.
  bool takesTurns() const { return chainCount_ == 1 && plan_.filter; }
  // Clipped or shifted between the decimator and the band-pass: then such a
  // front end decimates each block of count input samples (as feedSamples()
  // cuts them) as a whole, asks skipsBlock(), and unless it is skipped hands
  // the decimated samples to prepareWork() before the band-pass, and scans
  // the block's turns (each kBlockTurn long, the last one shorter) before
  // the next block is prepared: the clipper's level moves once a block, and
  // a shift found in a block's turns moves the next block's tones.
  bool worksBlocks() const { return clipping_ || following_ || fixedShift_; }
  static constexpr std::size_t kBlockTurn = CrossingTimer::kPadding;
  // zero: every sample of the block is 0 (+0, as floats). True when the
  // block is skipped as silence: its turns are then skipTurn()s, and it
  // goes through no stage.
  bool skipsBlock(bool zero, std::size_t count) { return silentBlock(skipSilence_ && !fixedShift_ && zero, count); }
  // Its parts for lanes that measure, clip and delay the blocks themselves:
  // the clipper (clipsWork()), as ImpulseClipper::spreadBound(), clipsTo()
  // and passed() take a block of work > 0 samples; a block to be shifted (shiftsWork())
  // goes to shiftWork() with the shifterHistory() samples before it, stride
  // floats apart; else it is delayed by half of them when delaysWork().
  bool clipsWork() const { return clipping_; }
  const ImpulseClipper& clipper() const { return clipper_; }
  void passClipper(const ImpulseClipper::Measure& m, float sumSquares, std::size_t beyond, std::size_t work) {
    clipper_.passed(m, sumSquares, beyond, work);
  }
  // (A following shifter just let go turns its phase back first.)
  bool shiftsWork() const { return shifting_ || (following_ && shifter_.turned()); }
  bool delaysWork() const { return following_; }
  std::size_t shifterHistory() const { return following_ || fixedShift_ ? shifter_.taps() - 1 : 0; }
  void shiftWork(float* in, std::size_t work, const float* history, std::size_t stride) {
    shifter_.setHistory(history, stride);
    shifter_.process(in, work);
  }
  // A block's decimated samples, in place: clipped, then shifted or delayed.
  void prepareWork(float* in, std::size_t work) {
    if (clipping_) clipper_.process(in, work);
    if (shiftsWork()) {
      shifter_.process(in, work);
    } else if (following_) {
      shifter_.delayOnly(in, work);
    }
  }
  // The one chain's filter mixes its tilt into the taps (flat + tilt *
  // slope), else it is the flat filter alone.
  bool mixesTaps() const { return ownTaps_; }
  // Turns end at every multiple of this many work samples, and where the
  // input ends: where they end when blocks of kBlock input samples come.
  std::size_t turnLength() const { return std::min(kTurn, kBlock >> decimator_.stages()); }
  // The chain's filtered signal for a turn of m <= turnLength() samples
  // goes to turnInput(), then scanTurn(m).
  float* turnInput() { return chains_[0].timer.input(); }
  void scanTurn(std::size_t m) { emit(chains_[0], chains_[0].timer.scanInput(m, times_.data())); }
  // A turn of m samples of 0 after at least CrossingTimer::kQuietHistory
  // of them: what scanTurn() would do, no crossing found.
  void skipTurn(std::size_t m) { chains_[0].timer.skipZeros(m); }
  // Input samples taken by the front end outside, for positionTicks().
  void countInput(std::size_t n) { inputSamples_ += static_cast<std::int64_t>(n); }
  // The silence that finish() pushes through, in input samples, in blocks
  // of at most kBlock; then endTurns().
  std::int64_t flushSamples() const {
    // The crossing search looks three samples ahead at the work rate.
    const double flushSeconds = delaySeconds() + 4.0 / plan_.workRate;
    return static_cast<std::int64_t>(flushSeconds * plan_.inputRate) + 1;
  }
  void endTurns() {
    const std::int64_t end = positionTicks();
    for (std::size_t c = 0; c < chainCount_; ++c) {
      times_[0] = end;
      emitAll<false>(chains_[c], 1);
    }
  }

  // The position of the input in ticks: the samples fed so far.
  std::int64_t positionTicks() const {
    return static_cast<std::int64_t>(
        static_cast<double>(inputSamples_) * static_cast<double>(kTickRate) / plan_.inputRate + 0.5);
  }
  // The time of the crossing that chain's last interval ended at.
  std::int64_t crossingTicks(std::size_t chain) const { return chains_[chain].lastTicks; }
  std::size_t chainCount() const { return chainCount_; }
  // The tilt chain i works with now (a following chain's moves).
  float chainTilt(std::size_t chain) const { return chains_[chain].weight; }
  const FrontEndPlan& plan() const { return plan_; }

 private:
  struct Chain {
    Next* next = nullptr;
    float weight = 0.0f;
    bool follows = false;
    ToneBalance balance;
    CrossingTimer timer;
    std::int64_t lastTicks = 0;  // of the last crossing handed on
  };
  // Chains take turns over stretches this long (at the work rate), so that
  // frames from different chains reach the sinks in about the order of time.
  static constexpr std::size_t kTurn = kBlockTurn;

  // What the stages in front of the crossing search delay the signal by.
  double delaySeconds() const {
    return decimator_.delaySeconds() + (shifting_ || following_ ? shifter_.delaySeconds() : 0.0) +
           plan_.filterDelaySeconds;
  }

  template <typename Sample>
  void feedBlocks(const Sample* samples, std::size_t n) {
    while (n > 0) {
      const std::size_t count = std::min(n, kBlock);
      processBlock(samples, count);
      inputSamples_ += static_cast<std::int64_t>(count);
      samples += count;
      n -= count;
    }
  }

  // Every sample 0 (+0 only, for floats): a test per 64 samples, so that
  // a block of signal is told at once.
  static bool allZero(const float* samples, std::size_t n) {
    for (std::size_t at = 0; at < n; at += 64) {
      std::uint32_t bits = 0;
      const std::size_t end = std::min(n, at + 64);
      for (std::size_t i = at; i < end; ++i) bits |= std::bit_cast<std::uint32_t>(samples[i]);
      if (bits != 0) return false;
    }
    return true;
  }
  static bool allZero(const std::int16_t* samples, std::size_t n) {
    for (std::size_t at = 0; at < n; at += 64) {
      std::uint16_t bits = 0;
      const std::size_t end = std::min(n, at + 64);
      for (std::size_t i = at; i < end; ++i)
        bits = static_cast<std::uint16_t>(bits | static_cast<std::uint16_t>(samples[i]));
      if (bits != 0) return false;
    }
    return true;
  }

  template <typename Sample>  // float or std::int16_t, as the decimator takes them
  void processBlock(const Sample* samples, std::size_t count) {
    if (!outputsCleared_) {
      flatOut_.fill(0.0f);
      slopeOut_.fill(0.0f);
      outputsCleared_ = true;
    }
    // (Not while the tones are shifted: the shifter's mixer turns on.)
    if (silentBlock(skipSilence_ && !fixedShift_ && allZero(samples, count), count)) {
      // The turns would find nothing, move no tilt and feed no chain.
      const std::size_t work = decimator_.skipZeros(count);
      for (std::size_t c = 0; c < chainCount_; ++c) chains_[c].timer.skipZeros(work);
      return;
    }
    // Decimated straight into the band-pass filter's input, no copy between.
    float* in = filter_.input();
    const std::size_t work = decimator_.processWithRoom(samples, count, in);
    prepareWork(in, work);
    if (ownTaps_) {
      processOwnTaps(work);
      filter_.advance(work);
      return;
    }
    if (slopeUsed_) {
      filter_.processAt(0, work, flatOut_.data(), slopeOut_.data());
    } else {
      filter_.processAt(0, work, flatOut_.data());
    }
    filter_.advance(work);
    for (std::size_t start = 0; start < work; start += kTurn) {
      const std::size_t m = std::min(kTurn, work - start);
      const float* flat = flatOut_.data() + start;
      const float* slope = slopeOut_.data() + start;
      for (std::size_t c = 0; c < chainCount_; ++c) {
        Chain& chain = chains_[c];
        // The chain's equalised signal straight into its crossing search,
        // four at a time over the whole turn (both ends have the room).
        mixTurn(chain.timer.input(), flat, slope, chain.weight);
        emit(chain, chain.timer.scanInput(m, times_.data()));
      }
    }
  }

  // A block of count samples, all 0 (zero) or not: true when it comes after
  // enough silence to leave every filter holding zeros.
  bool silentBlock(bool zero, std::size_t count) {
    if (!zero) {
      zeroRun_ = 0;
      return false;
    }
    const bool quiet = zeroRun_ >= quietSamples_;
    zeroRun_ += count;
    return quiet;
  }

  // flat + w * slope over a whole turn into in (both ends have the room).
  static void mixTurn(float* in, const float* flat, const float* slope, float w) {
    kernels().mixTilt(in, flat, slope, w, kTurn);
  }

  // The one chain of ownTaps_: the band-pass with its tilt mixed into the
  // taps, straight into its crossing search, a turn at a time (the caller
  // moves the filter on by the block).
  void processOwnTaps(std::size_t work) {
    Chain& chain = chains_[0];
    for (std::size_t start = 0; start < work; start += kTurn) {
      const std::size_t m = std::min(kTurn, work - start);
      if (chain.weight != mixedWeight_) mixTaps(chain.weight);
      filter_.processAt(start, m, chain.timer.input());
      emit(chain, chain.timer.scanInput(m, times_.data()));
    }
  }

  // The filter's taps for the one chain of ownTaps_: flat + w * slope.
  void mixTaps(float w) {
    kernels().mixTilt(mixedTaps_.data(), plan_.flatTaps.data(), plan_.slopeTaps.data(), w, plan_.tapCount);
    filter_.setTaps({mixedTaps_.data(), plan_.tapCount});
    mixedWeight_ = w;
  }

  // The first found times_ of a turn into the chain's sink, and a following
  // chain's tilt moved by them.
  void emit(Chain& chain, std::size_t found) {
    std::size_t kept = 0;
    if (chain.follows) {
      kept = emitAll<true>(chain, found);
      chain.weight = chain.balance.tilt();
    } else {
      kept = emitAll<false>(chain, found);
    }
    // The first chain's crossings tell the tones' offset; the shift moves
    // from the next block on.
    if (following_ && &chain == chains_.data()) {
      // Zeros after the kept intervals to the next whole group of eight:
      // the measure takes whole groups, and a zero lies in no window.
      std::fill(intervals_.begin() + static_cast<std::ptrdiff_t>(kept),
                intervals_.begin() + static_cast<std::ptrdiff_t>((kept + 7) & ~std::size_t{7}), Tick{0});
      offset_.measureGroups(intervals_.data(), kept);
      const double shift = plan_.shiftHz + offset_.shiftHz();
      if (shift != shifter_.shiftHz()) shifter_.setShift(shift);
      shifting_ = shift != 0.0;
    }
  }

  // The intervals up to the first found times_ into the chain's sink, as one
  // block, and first the tone balance's measure (kMeasure) over the
  // crossings and the timer's slopes. The kept times move to the front of
  // times_ as the block's ends.
  template <bool kMeasure>
  std::size_t emitAll(Chain& chain, std::size_t found) {
    if constexpr (kMeasure) {
      ToneBalance::Measure measure = chain.balance.measure();
      chain.balance.measureCrossings(measure, times_.data(), chain.timer.slopes(), found);
      chain.balance.update(measure, found);
    }
    std::int64_t last = chain.lastTicks;
    std::size_t kept = 0;
    // The times never fall (the changes' places rise, each crossing lies
    // within its pair of samples, and every step from place to time is
    // monotone): once the first is kept, so is every one after it, and the
    // times stay where they are.
    if (found > 0 && times_[0] >= last) {
      kernels().turnIntervals(times_.data(), found, last, intervals_.data());
      last = times_[found - 1];
      kept = found;
    }
    for (std::size_t i = kept; i < found; ++i) {
      const std::int64_t ticks = times_[i];
      // A crossing the filters place before the start of the input is one
      // a capture started at time 0 would not have seen (only the first
      // few: the times never fall). Written always, kept where it counts.
      const bool keep = ticks >= last;
      times_[kept] = ticks;
      intervals_[kept] = static_cast<Tick>(std::min(ticks - last, kMaxInterval));
      kept += keep ? 1 : 0;
      last = keep ? ticks : last;
    }
    chain.lastTicks = last;
    if (kept > 0) chain.next->feedIntervals(times_.data(), intervals_.data(), kept);
    return kept;
  }

  FrontEndPlan plan_;
  Decimator decimator_;
  ToneShifter shifter_;
  bool shifting_ = false;    // the shifter moves the tones now
  bool fixedShift_ = false;  // by the shift given at init
  bool followWanted_ = false;
  bool following_ = false;  // by the offset found
  ToneOffset offset_;
  ImpulseClipper clipper_;
  bool clipWanted_ = false;
  bool clipping_ = false;
  BandPassFilter filter_;  // flat, and the slope beside it
  // As many as init() was asked for, at least one: each chain's crossing
  // search is large, and memory that is never used is never touched.
  std::vector<Chain> chains_ = std::vector<Chain>(1);
  std::size_t chainCount_ = 1;
  bool slopeUsed_ = false;
  bool ownTaps_ = false;
  float mixedWeight_ = 0.0f;  // the filter runs flat + mixedWeight_ * slope
  std::array<float, BandPassFilter::kMaxTaps> mixedTaps_{};
  std::int64_t inputSamples_ = 0;
  bool skipSilence_ = true;
  std::size_t zeroRun_ = 0;  // input samples of 0 in whole blocks just before
  std::size_t quietSamples_ = 0;
  // Written before they are read: a comparator that takes turns from
  // lanes outside never touches them.
  std::array<float, kBlock> block_;
  // Room for the last turn's fixed-length loop past the block's end. While
  // no chain uses the slope it is not computed: weights of 0 then multiply
  // zeros or an earlier run's finite values. Zeros from the first block
  // on (outputsCleared_).
  std::array<float, kBlock + kTurn> flatOut_;
  std::array<float, kBlock + kTurn> slopeOut_;
  bool outputsCleared_ = false;
  std::array<std::int64_t, kTurn> times_{};
  std::array<Tick, kTurn + 8> intervals_{};  // room for a group of eight past the turn
};

}  // namespace quorvel
