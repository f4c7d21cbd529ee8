#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/baseband_comparator.h"
#include "audio/level_history.h"
#include "audio/software_comparator.h"
#include "decode/chain_merger.h"
#include "decode/channel_logs.h"
#include "decode/decode_options.h"
#include "decode/stream_clock.h"
#include "log/clock.h"
#include "log/console_lines.h"
#include "log/log_file.h"
#include "decode/decode_session.h"
#include "log/log_stream.h"
#include "run/pipeline.h"

// One channel of an audio input, decoded: its samples through the software
// comparator into up to kMaxChains receive chains side by side, each on
// differently equalised audio (tilted down, flat, tilted up: one of them
// suits flat, de-emphasised or pre-emphasised receiver audio), their frames
// merged (ChainMerger, each transmission once) and handed to the run's
// outputs, stamped with the channel; and the channel's log, which the
// outputs hand the channel's frames back to (logOutput()). The chains are the
// production Pipeline, unchanged. Fixed storage; nothing is allocated
// after construction.
class ChannelDecoder {
 public:
  static constexpr std::size_t kMaxChains = ChainMerger::kMaxChains;

  // streamClock: the run's position in the input, set to each frame's end
  // before the frame goes to outputs.
  ChannelDecoder(LogFiles& files, Clock& wallClock, ConsoleLines& console, StreamClock& streamClock,
                 FrameSink& outputs);
  // A log left open by a run that ended in an error is closed.
  ~ChannelDecoder();
  ChannelDecoder(const ChannelDecoder&) = delete;
  ChannelDecoder& operator=(const ChannelDecoder&) = delete;

  // The tilts of the chains for kFollowingChain or a number of chains (1, 3
  // or 5), in units of the comparator's slope filter (about 6 dB per octave
  // each).
  static std::span<const double> chainTilts(int chains);

  // channel: from 1. several: one of several channels, with "[N] " before
  // its console lines; ownLog: with a log of its own (channelLogName), its
  // lines on standard output with "[N] " in front too.
  void setChannel(int channel, bool several, bool ownLog);
  int channel() const { return channel_; }

  // Chooses the log's output for the options' format (logOutput()), then
  // opens the log as startDecodeLog does; false after an error line.
  void startLogOutput(const DecodeOptions& options) { logOutput_ = &logOutputs_.forRun(options, several_); }
  bool startLog(const DecodeOptions& options);
  // The totals (in the monitor's format the stop line too) and the log
  // closed, as endDecodeLog; a log that was not opened only has its totals
  // told on the console. The exit status.
  int endLog(const DecodeOptions& options, bool inputHasEnd);
  // Sets up the chains for audio at rate; false when the rate (or the
  // heard tones at it) is not supported. like: a channel of the same input
  // started before, whose filters this one takes instead of designing them.
  bool start(const DecodeOptions& options, double rate, ChannelDecoder* like = nullptr);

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
  // The frames' level history is kept (the log shows it).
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

  LogStream& log() { return log_; }
  // Where the log's frames go: the output of the log's format (startLog).
  FrameSink& logOutput() { return *logOutput_; }
  std::int64_t positionTicks() const {
    return isBaseband_ ? baseband_.positionTicks() : comparator_.positionTicks();
  }
  RunCounters counters() const;
  // Of the chains together: the most tags any chain found, the frames put
  // out from corrected blocks, and as not correctable the other blocks.
  Fx25Counters fx25Counters() const;

 private:
  // What the comparator feeds for one chain: the chain's Pipeline, on the
  // time line of the crossings, a block at a time.
  struct ChainSink {
    ChannelDecoder* decoder;
    std::size_t index;
    void feedIntervals(const std::int64_t* ends, const Tick* intervals, std::size_t n) {
      decoder->pipelines_[index].feedAt(ends, intervals, n);
    }
  };
  // The chains' last flags, for the merger.
  class ChainFlags final : public ChainMerger::Flags {
   public:
    explicit ChainFlags(const std::array<Pipeline, kMaxChains>& pipelines) : pipelines_(pipelines) {}
    std::int64_t lastFlagTicks(std::size_t chain) const override {
      return pipelines_[chain].lastFlagTicks();
    }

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

  bool startBaseband(const DecodeOptions& options, double rate);
  // The time up to which every chain has been fed.
  std::int64_t fedTicks() const;

  LogFiles& realFiles_;
  Clock& wallClock_;
  ConsoleLines& console_;
  StreamClock& streamClock_;
  ChannelLogFiles files_;
  PrefixedConsoleLines prefixed_;
  LogStream log_;
  DecodeLogOutputs logOutputs_;
  FrameSink* logOutput_ = nullptr;
  // Only while the frames' level is shown (logShowsFrameLevel).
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
  bool several_ = false;
  bool own_ = false;
};
