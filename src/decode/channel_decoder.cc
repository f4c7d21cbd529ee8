#include "decode/channel_decoder.h"

#include <string>

#include "decode/decode_session.h"
#include "platform/path_kind.h"

namespace quorvel {

ChannelDecoder::ChannelDecoder(LogFiles& files, Clock& wallClock, ConsoleLines& console, StreamClock& streamClock,
                               FrameSink& outputs)
    : realFiles_(files),
      wallClock_(wallClock),
      console_(console),
      streamClock_(streamClock),
      log_(files_, wallClock),
      logOutputs_(log_),
      receiver_(prefixed_, streamClock, outputs) {
  files_.init(files, "");
  prefixed_.init(console, "");
}

ChannelDecoder::~ChannelDecoder() {
  if (log_.isOpen()) log_.close();
}

void ChannelDecoder::setChannel(int channel, bool several, bool ownLog) {
  receiver_.setChannel(channel);
  several_ = several;
  own_ = ownLog;
  const std::string prefix = "[" + std::to_string(channel) + "] ";
  files_.init(realFiles_, ownLog ? prefix : "");
  prefixed_.init(console_, several ? prefix : "");
}

bool ChannelDecoder::startLog(const DecodeOptions& options) {
  if (!own_ || options.logName.empty() || options.logName == LogStream::kConsoleName) {
    return startDecodeLog(log_, options, streamClock_, wallClock_, console_);
  }
  // Each channel's log beside the one named, unless that is no file to put
  // others beside: the null device takes them all, anything else (another
  // device, a FIFO) is refused rather than files made in its folder.
  DecodeOptions named = options;
  switch (pathKind(options.logName)) {
    case PathKind::kNullDevice:
      return startDecodeLog(log_, options, streamClock_, wallClock_, console_);
    case PathKind::kOther:
      console_.line("quorvel-decode: " + options.logName +
                    ": not a regular file, so no log of each channel can go beside it (-o - writes them all "
                    "to standard output, -o /dev/null discards them)");
      return false;
    case PathKind::kAbsent:
    case PathKind::kRegular:
    case PathKind::kDirectory:
      break;
  }
  named.logName = channelLogName(options.logName, channel());
  return startDecodeLog(log_, named, streamClock_, wallClock_, console_);
}

int ChannelDecoder::endLog(const DecodeOptions& options, bool inputHasEnd) {
  // The totals of a format without them go to the console, with the
  // channel in front when there are several.
  ConsoleLines& console = options.format == LogFormat::kMonitor ? console_ : prefixed_;
  return endDecodeLog(log_, options, receiver_.counters(), console, inputHasEnd);
}

}  // namespace quorvel
