#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/channel_logs.h"
#include "decode/decode_options.h"
#include "decode/decode_session.h"
#include "log/clock.h"
#include "log/console_lines.h"
#include "log/log_file.h"
#include "log/log_stream.h"
#include "log/stream_clock.h"
#include "receive/channel_receiver.h"

namespace quorvel {

// One channel of an audio input, decoded: its receiver (the comparator,
// the chains and their merger, ChannelReceiver) and the channel's log,
// which the outputs hand the channel's frames back to (logOutput()). Fixed
// storage; nothing is allocated after construction.
class ChannelDecoder {
 public:
  ChannelDecoder(LogFiles& files, Clock& wallClock, ConsoleLines& console, StreamClock& streamClock,
                 FrameSink& outputs);
  // A log left open by a run that ended in an error is closed.
  ~ChannelDecoder();
  ChannelDecoder(const ChannelDecoder&) = delete;
  ChannelDecoder& operator=(const ChannelDecoder&) = delete;

  // channel: from 1. several: one of several channels, with "[N] " before
  // its console lines; ownLog: with a log of its own (channelLogName), its
  // lines on standard output with "[N] " in front too.
  void setChannel(int channel, bool several, bool ownLog);
  int channel() const { return receiver_.channel(); }

  // Chooses the log's output for the options' format (logOutput()), then
  // opens the log as startDecodeLog does; false after an error line.
  void startLogOutput(const DecodeOptions& options) { logOutput_ = &logOutputs_.forRun(options, several_); }
  bool startLog(const DecodeOptions& options);
  // The totals (in the monitor's format the stop line too) and the log
  // closed, as endDecodeLog; a log that was not opened only has its totals
  // told on the console. The exit status.
  int endLog(const DecodeOptions& options, bool inputHasEnd);
  // Sets up the receiver for audio at rate; false when the rate (or the
  // heard tones at it) is not supported. like: a channel of the same input
  // started before, whose filters this one takes instead of designing them.
  bool start(const DecodeOptions& options, double rate, ChannelDecoder* like = nullptr) {
    return receiver_.start(receiveOptions(options), rate, like != nullptr ? &like->receiver_ : nullptr);
  }

  ChannelReceiver& receiver() { return receiver_; }
  const ChannelReceiver& receiver() const { return receiver_; }
  LogStream& log() { return log_; }
  // Where the log's frames go: the output of the log's format (startLog).
  FrameSink& logOutput() { return *logOutput_; }

 private:
  LogFiles& realFiles_;
  Clock& wallClock_;
  ConsoleLines& console_;
  StreamClock& streamClock_;
  ChannelLogFiles files_;
  PrefixedConsoleLines prefixed_;
  LogStream log_;
  DecodeLogOutputs logOutputs_;
  FrameSink* logOutput_ = nullptr;
  ChannelReceiver receiver_;
  bool several_ = false;
  bool own_ = false;
};

}  // namespace quorvel
