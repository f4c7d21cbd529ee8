#include "decode/decode_session.h"

#include <cstdio>
#include <string>

#include "platform/stop_signals.h"
#include "run/log_lines.h"

namespace {

class StderrLines final : public ConsoleLines {
 public:
  // Nothing useful can be done when stderr itself fails; the exit status
  // still tells.
  void line(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
};

}  // namespace

ConsoleLines& stderrLines() {
  static StderrLines lines;
  return lines;
}

bool DecodeSession::checkLog() {
  if (!log_.failed()) return true;
  console_.line("quorvel-decode: " + std::string(log_.errorMessage()));
  return false;
}

int DecodeSession::run(const DecodeOptions& options, IntervalSource& source) {
  if (!source.failure().empty()) {
    console_.line("quorvel-decode: " + std::string(source.failure()));
    return 1;
  }
  streamClock_ = StreamClock();
  if (effectiveClock(options) == ClockKind::kStream) {
    log_.setClock(streamClock_);
  } else {
    log_.setClock(wallClock_);
  }
  if (!log_.open(options.logName.empty() ? LogStream::kConsoleName : options.logName)) {
    checkLog();
    return 1;
  }
  log_.endLine();
  writeStampLine(log_, "Started logging on ");
  log_.flush();
  if (!checkLog()) return 1;

  pipeline_.init(deriveTiming(*findPacketMode(options.mode)), options.logBadFrames);
  while (!stopRequested()) {
    const std::size_t count = source.read(block_.data(), block_.size());
    for (std::size_t i = 0; i < count; ++i) {
      // The position includes the interval that may complete a frame.
      streamClock_.advance(block_[i]);
      pipeline_.feed(block_[i]);
    }
    if (!checkLog()) return 1;
    if (!source.failure().empty()) {
      log_.flush();
      console_.line("quorvel-decode: " + std::string(source.failure()));
      return 1;
    }
    if (count == 0) break;
  }

  writeTotalsLine(log_, pipeline_.counters());
  log_.flush();
  writeStampLine(log_, "Stopped logging on ");
  log_.close();
  return checkLog() ? 0 : 1;
}
