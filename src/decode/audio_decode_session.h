#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/audio_reader.h"
#include "decode/chain_merger.h"
#include "audio/software_comparator.h"
#include "decode/decode_options.h"
#include "decode/decode_session.h"
#include "decode/stream_clock.h"
#include "log/clock.h"
#include "log/log_file.h"
#include "log/log_stream.h"
#include "output/frame_outputs.h"
#include "run/pipeline.h"

// quorvel-decode on audio: the samples through the software comparator into
// up to kMaxChains receive chains side by side, each on differently
// equalised audio (tilted down, flat, tilted up: one of them suits flat,
// de-emphasised or pre-emphasised receiver audio), their frames merged into
// the one log, each frame once (ChainMerger). The chains are the production
// Pipeline, unchanged. All state is in this object, which the program gives
// static storage; nothing is allocated while it runs.
class AudioDecodeSession {
 public:
  static constexpr std::size_t kMaxChains = ChainMerger::kMaxChains;

  AudioDecodeSession(LogFiles& files, Clock& wallClock, ConsoleLines& console);
  AudioDecodeSession(const AudioDecodeSession&) = delete;
  AudioDecodeSession& operator=(const AudioDecodeSession&) = delete;

  // The tilts of the chains for kFollowingChain or a number of chains (1, 3
  // or 5), in units of the comparator's slope filter (about 6 dB per octave
  // each).
  static std::span<const double> chainTilts(int chains);

  // As DecodeSession::run, from an opened reader. progress: show the
  // position on stderr now and then (a named file on a terminal).
  int run(const DecodeOptions& options, AudioReader& reader, bool progress);

  RunCounters counters() const;

 private:
  // What the comparator feeds for one chain: the chain's Pipeline, on the
  // time line of the crossings.
  struct ChainSink {
    AudioDecodeSession* session;
    std::size_t index;
    void feedInterval(Tick interval) {
      session->pipelines_[index].feedAt(session->comparator_.crossingTicks(index), interval);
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
  // ended (the log's stamps, a capture file's times).
  class ClockAtFrame final : public FrameSink {
   public:
    ClockAtFrame(StreamClock& clock, FrameSink& next) : clock_(clock), next_(next) {}
    void frameReceived(const Frame& frame) override {
      clock_.setPositionTicks(static_cast<std::uint64_t>(frame.ticks));
      next_.frameReceived(frame);
    }

   private:
    StreamClock& clock_;
    FrameSink& next_;
  };

  bool checkLogs();
  // The time up to which every chain has been fed.
  std::int64_t fedTicks() const;
  // Every half second of work; done: clears the line again.
  void showProgress(bool done);

  Clock& wallClock_;
  ConsoleLines& console_;
  StreamClock streamClock_;
  LogStream log_;
  DecodeLogOutputs logOutputs_;
  FrameOutputs outputs_;
  ClockAtFrame clockAtFrame_;
  ChainMerger merger_;
  std::array<Pipeline, kMaxChains> pipelines_;
  ChainFlags flags_;
  std::array<ChainSink, kMaxChains> sinks_;
  SoftwareComparator<ChainSink, kMaxChains> comparator_;
  std::size_t chainCount_ = 0;
  const AudioReader* reader_ = nullptr;
  std::int64_t framesRead_ = 0;
  std::int64_t lastProgressNanos_ = 0;
  bool progressShown_ = false;
  std::array<float, AudioReader::kMaxBlock> block_{};
};
