#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/frame.h"
#include "decode/channel_decoder.h"
#include "decode/decode_options.h"
#include "decode/decode_session.h"
#include "decode/realtime_pace.h"
#include "dsp/channel_lanes.h"
#include "dsp/level_meter.h"
#include "input/sample_source.h"
#include "log/clock.h"
#include "log/console_lines.h"
#include "log/log_file.h"
#include "log/stream_clock.h"
#include "output/frame_outputs.h"
#include "output/run_status.h"

namespace quorvel {

// quorvel-decode on audio: the input read once, block by block, each chosen
// channel through a ChannelDecoder of its own (its receive chains, its
// counts and, with more than one channel, its own log), all channels'
// frames through the run's outputs. All state is in this object, which the
// program gives static storage, and in the channels' decoders, made before
// the first block; nothing is allocated while the audio runs.
class AudioDecodeSession final : public RunStatus {
 public:
  // A live input's level is reported every this many seconds of audio.
  static constexpr double kLevelSeconds = 5.0;
  // Frames read at a time, at most (fewer where many channels share a block).
  static constexpr std::size_t kBlockFrames = 4096;

  // outputs: the program's, or (left out) outputs of the session's own that
  // each run opens and closes.
  AudioDecodeSession(LogFiles& files, Clock& wallClock, ConsoleLines& console);
  AudioDecodeSession(LogFiles& files, Clock& wallClock, ConsoleLines& console, FrameOutputs& outputs);
  AudioDecodeSession(const AudioDecodeSession&) = delete;
  AudioDecodeSession& operator=(const AudioDecodeSession&) = delete;

  // As DecodeSession::run, from an opened source. progress: show the
  // position on stderr now and then (a named file on a terminal).
  int run(const DecodeOptions& options, SampleSource& source, bool progress);

  // The last run failed in a way the next input would too: a log or an
  // output that cannot be written.
  bool outputFailed() const { return outputFailed_; }

  // The channels of the last run, in the order chosen.
  std::size_t channelCount() const { return decoders_.size(); }
  RunCounters counters(std::size_t index) const { return decoders_[index]->receiver().counters(); }
  // The level of a channel's audio since its last report (live inputs),
  // for outputs that show it with each frame.
  const LevelMeter& level(std::size_t index) const { return levels_[index]; }

  // What the web page shows of the run.
  std::size_t statusChannels() const override { return decoders_.size(); }
  ChannelStatus channelStatus(std::size_t index) const override;
  std::uint64_t overloads() const override { return overloads_.count(); }

 private:
  // Hands each frame back to the log of its channel.
  class ChannelRouter final : public FrameSink {
   public:
    void frameReceived(const Frame& frame) override { byChannel[frame.channel]->frameReceived(frame); }
    void frameDropped(const Frame& frame) override { byChannel[frame.channel]->frameDropped(frame); }
    std::array<FrameSink*, kMaxChannels + 1> byChannel{};
  };

  // The steps of a run, each false after its error line. The channels
  // chosen and checked against the input, a decoder made for each.
  bool prepareChannels(const DecodeOptions& options, const SampleSource& source);
  // The outputs opened, then the logs (one, or one for each channel).
  bool openOutputs(const DecodeOptions& options);
  // The receivers started at the input's rate; the channels side by side in
  // lanes or one by one; 16-bit PCM or floats.
  bool chooseFrontEnd(const DecodeOptions& options, const SampleSource& source);
  // Block by block to the end of the input or a stop request, then what was
  // read worked off to its end.
  bool readLoop(SampleSource& source, bool progress);
  // The outputs closed, the totals told and the logs closed; the exit status.
  int finish(const DecodeOptions& options, SampleSource& source);

  // The chosen channels, checked against the input; false after an error line.
  bool chooseChannels(const DecodeOptions& options, const SampleSource& source);
  bool checkLogs();
  void reportNotices(SampleSource& source);
  void reportLevels(const SampleSource& source);
  // Every half second of work; done: clears the line again.
  void showProgress(bool done);
  // count frames of stride interleaved samples to each channel's decoder;
  // block: room for one channel's. Sample: float or std::int16_t.
  template <typename Sample>
  void feedChannels(const Sample* interleaved, std::size_t count, std::size_t stride, Sample* block, bool bounded);
  // The frames a mono input of the source is read in at a time.
  std::size_t monoBlockFrames(const SampleSource& source) const;
  // count frames of a read to the lanes or the channels, gathered to whole
  // blocks of stageFrames_ first when that is set; feedStaged() hands on
  // what is gathered (at the end, the rest).
  template <typename Sample>
  void feedRead(const Sample* frames, std::size_t count, std::size_t stride, bool bounded);
  template <typename Sample>
  void feedStaged(const Sample* staged, std::size_t stride, bool bounded);
  template <typename Sample>
  void feedFrames(const Sample* frames, std::size_t count, std::size_t stride, bool bounded);

  LogFiles& files_;
  Clock& wallClock_;
  ConsoleLines& console_;
  OverloadCounter overloads_;
  StreamClock streamClock_;
  FrameOutputs ownOutputs_;
  FrameOutputs& outputs_;
  OutputsForInput forInput_;
  ChannelRouter router_;
  std::vector<std::unique_ptr<ChannelDecoder>> decoders_;
  // Several channels filtered side by side, where their chains allow.
  ChannelLanes<ChannelReceiver> lanes_;
  bool useLanes_ = false;
  bool pcm16_ = false;
  // Each of several channels has a log of its own.
  bool ownLogs_ = false;
  std::vector<LevelMeter> levels_;
  // Each channel's level as last reported (peak, RMS in dBFS), and whether
  // the report goes to the console (a live input) or only to the web page.
  std::vector<std::pair<double, double>> lastLevels_;
  bool levelLines_ = false;
  std::vector<int> channels_;
  bool outputFailed_ = false;
  const SampleSource* source_ = nullptr;
  std::int64_t framesRead_ = 0;
  std::int64_t lastProgressNanos_ = 0;
  bool progressShown_ = false;
  RealtimePace pace_;
  bool realtime_ = false;
  std::array<float, SampleSource::kMaxSamples> interleaved_{};
  std::array<float, kBlockFrames> block_{};
  std::array<std::int16_t, SampleSource::kMaxSamples> interleaved16_{};
  std::array<std::int16_t, kBlockFrames> block16_{};
  // Frames gathered to a mono input's block (see readLoop()): made before
  // the audio runs, for inputs of many channels only.
  std::size_t stageFrames_ = 0;  // 0: none gathered
  std::size_t stagedFrames_ = 0;
  std::vector<float> staged_;
  std::vector<std::int16_t> staged16_;
};

}  // namespace quorvel
