#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/frame.h"
#include "core/overload_report.h"
#include "core/run_counters.h"
#include "dsp/baseband_comparator.h"
#include "dsp/level_history.h"
#include "dsp/level_meter.h"
#include "dsp/software_comparator.h"
#include "log/stream_clock.h"
#include "receive/chain_merger.h"
#include "receive/pipeline.h"

namespace quorvel {

// One chain whose equalisation follows the balance of the tones it hears.
inline constexpr int kFollowingChain = -1;

// What a channel's receive chains are set up from.
struct ReceiveOptions {
  int mode = 3;  // packet type as in the monitor's menu
  // kFollowingChain, or 1, 3 or 5 chains on fixed, differently equalised audio.
  int chains = kFollowingChain;
  bool bareComparator = false;  // no band-pass: the sign of the samples as they are
  double toneShiftHz = 0.0;     // the heard tones lie that far above the mode's
  bool fx25 = true;
  std::uint8_t fixBits = 0;
  // The chains follow real senders (Pipeline::setTracking) and clicks are
  // clipped before the band-pass (SoftwareComparator::setClipping).
  bool tracking = true;
  std::uint8_t logBadFrames = 0;
  // Each frame carries the level of its own audio (peakDbfs, rmsDbfs).
  bool measureLevels = false;
};

// One channel of an audio input, received: its samples through the software
// comparator into up to kMaxChains receive chains side by side, each on
// differently equalised audio (tilted down, flat, tilted up: one of them
// suits flat, de-emphasised or pre-emphasised receiver audio), their frames
// merged (ChainMerger, each transmission once) and handed to the outputs,
// stamped with the channel and, while levels are measured, with the level
// of their own audio. The chains are the production Pipeline, unchanged.
// Mode 4 (9600-baud baseband) has a comparator of its own instead, with a
// low-pass and an envelope for each chain (BasebandComparator).
// Fixed storage; nothing is allocated after construction.
class ChannelReceiver {
 public:
  static constexpr std::size_t kMaxChains = ChainMerger::kMaxChains;

  // report: the chains' overload lines. streamClock: the run's position in
  // the input, set to each frame's end before the frame goes to outputs.
  ChannelReceiver(OverloadReport& report, StreamClock& streamClock, FrameSink& outputs);
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;

  // The tilts of the chains for kFollowingChain or a number of chains (1, 3
  // or 5), in units of the comparator's slope filter (about 6 dB per octave
  // each).
  static std::span<const double> chainTilts(int chains);

  // From 1; the frames carry it.
  void setChannel(int channel) { channel_ = channel; }
  int channel() const { return channel_; }

  // Sets up the chains for audio at rate; false when the rate (or the
  // heard tones at it) is not supported. like: a channel of the same input
  // started before, whose filters this one takes instead of designing them.
  bool start(const ReceiveOptions& options, double rate, ChannelReceiver* like = nullptr);

  void feed(const float* samples, std::size_t n, bool bounded) {
    // Kept before the comparator sees them: a frame that ends in this
    // block finds its audio in the history.
    if (measureLevels_) history_.add(samples, n);
    if (isBaseband_) {
      if (bounded) {
        baseband_.feedBoundedSamples(samples, n);
      } else {
        baseband_.feedSamples(samples, n);
      }
    } else if (bounded) {
      comparator_.feedBoundedSamples(samples, n);
    } else {
      comparator_.feedSamples(samples, n);
    }
    advance();
  }
  // The same from 16-bit PCM, full scale 32768, which the comparator
  // converts as it decimates: no pass of its own over the samples. Only
  // while takesPcm16(): the level history takes floats (and the float
  // input, converted once, is then the cheaper way).
  bool takesPcm16() const { return !measureLevels_; }
  // The frames' level history is kept.
  bool measuresLevels() const { return measureLevels_; }
  void feed(const std::int16_t* samples, std::size_t n) {
    assert(takesPcm16());
    if (isBaseband_) {
      baseband_.feedPcm16(samples, n);
    } else {
      comparator_.feedPcm16(samples, n);
    }
    advance();
  }
  // The input has ended: what was read is worked off to its end.
  void finish() {
    if (isBaseband_) {
      baseband_.finish();
    } else {
      comparator_.finish();
    }
    finishChains();
  }

  // The channel is 9600-baud baseband (mode 4): its own comparator, which
  // no lanes of a front end outside feed.
  bool baseband() const { return isBaseband_; }

  // For a front end that filters several channels side by side
  // (ChannelLanes) instead of feed() and finish(): it feeds the comparator
  // a turn at a time and the level history a piece at a time, and calls
  // advance() after each block and finishChains() at the end.
  auto& comparator() { return comparator_; }
  std::int64_t levelPieceSamples() const { return history_.pieceSamples(); }
  void addLevelPiece(float peak, double sumSquares) {
    history_.addPiece(peak, sumSquares);
    if (liveLevel_ != nullptr) liveLevel_->addSummary(peak, sumSquares, history_.pieceSamples());
  }
  // Where addLevelPiece() also adds each piece: a live input's level.
  void setLiveLevel(LevelMeter* level) { liveLevel_ = level; }
  void advance() { merger_.advance(fedTicks()); }
  void finishChains() {
    for (std::size_t i = 0; i < chainCount_; ++i) pipelines_[i].finish();
    merger_.finish();
  }

  std::int64_t positionTicks() const { return isBaseband_ ? baseband_.positionTicks() : comparator_.positionTicks(); }
  RunCounters counters() const;
  // Of the chains together: the most tags any chain found, the frames put
  // out from corrected blocks, and as not correctable the other blocks.
  Fx25Counters fx25Counters() const;

 private:
  // What the comparator feeds for one chain: the chain's Pipeline, on the
  // time line of the crossings, a block at a time.
  struct ChainSink {
    ChannelReceiver* receiver;
    std::size_t index;
    void feedIntervals(const std::int64_t* ends, const Tick* intervals, std::size_t n) {
      receiver->pipelines_[index].feedAt(ends, intervals, n);
    }
  };
  // The chains' last flags, for the merger.
  class ChainFlags final : public ChainMerger::Flags {
   public:
    explicit ChainFlags(const std::array<Pipeline, kMaxChains>& pipelines) : pipelines_(pipelines) {}
    std::int64_t lastFlagTicks(std::size_t chain) const override { return pipelines_[chain].lastFlagTicks(); }

   private:
    const std::array<Pipeline, kMaxChains>& pipelines_;
  };
  // The merged frames to the outputs, the stream clock at the time each
  // ended (the log's stamps, a capture file's times), each with the level
  // of its own audio: from its closing flag back by its bytes (FCS
  // included, stuffed bits not), so from about its first byte on.
  class ClockAtFrame final : public FrameSink {
   public:
    ClockAtFrame(StreamClock& clock, const LevelHistory& history, FrameSink& next)
        : clock_(clock), history_(history), next_(next) {}
    void setRate(double samplesPerTick, double samplesPerByte) {
      samplesPerTick_ = samplesPerTick;
      samplesPerByte_ = samplesPerByte;
    }
    void frameReceived(const Frame& frame) override;
    // Frames put out that came from FX.25 blocks, each transmission once.
    std::int32_t fx25Frames = 0;
    std::int32_t fx25Symbols = 0;

   private:
    StreamClock& clock_;
    const LevelHistory& history_;
    FrameSink& next_;
    double samplesPerTick_ = 0.0;
    double samplesPerByte_ = 0.0;
  };

  bool startBaseband(const ReceiveOptions& options, double rate);
  // The time up to which every chain has been fed.
  std::int64_t fedTicks() const;

  bool measureLevels_ = false;
  LevelHistory history_;
  ClockAtFrame clockAtFrame_;
  ChainMerger merger_;
  std::array<Pipeline, kMaxChains> pipelines_;
  ChainFlags flags_;
  std::array<ChainSink, kMaxChains> sinks_;
  SoftwareComparator<ChainSink, kMaxChains> comparator_;
  BasebandComparator<ChainSink, kMaxChains> baseband_;
  bool isBaseband_ = false;
  LevelMeter* liveLevel_ = nullptr;
  std::size_t chainCount_ = 0;
  int channel_ = 1;
};

}  // namespace quorvel
