/*
 * Runs one interval input through the receive chain while keeping log, outputs and console in
 * step. DecodeSession::run opens the outputs, then the log, and reads blocks of intervals: each
 * interval moves the stream clock and then enters the pipeline, whose frames go to the outputs'
 * sink, where OutputsForInput has attached the log. After each block the outputs are serviced and
 * checked for failure. At the end the pipeline is finished before the outputs are released, and
 * closing the log comes last and gives the exit status.
 */
#include "decode/decode_session.h"

#include <cstdio>
#include <string>

#include "log/log_lines.h"
#include "platform/stop_signals.h"
#include "platform/wait_set.h"

namespace quorvel {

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

// Both objects are built on the first call, lines before floods, so at exit floods is destroyed
// first and its reference to lines stays valid.
ConsoleFloods& stderrLines() {
  static StderrLines lines;
  static ConsoleFloods floods(lines, "quorvel-decode");
  return floods;
}

bool decodeLogGood(const LogStream& log, ConsoleLines& console) {
  if (!log.failed()) return true;
  console.line("quorvel-decode: " + std::string(log.errorMessage()));
  return false;
}

FrameSink& DecodeLogOutputs::forRun(const DecodeOptions& options, bool severalChannels) {
  switch (options.format) {
    case LogFormat::kTnc2:
      tnc2_.start(frameClockFor(options), options.timestamps, severalChannels);
      return tnc2_;
    case LogFormat::kJson:
      json_.start(frameClockFor(options), !isLiveInput(options));
      return json_;
    case LogFormat::kMonitor:
      break;
  }
  return monitor_;
}

// The log's sink and the other outputs both take their clock from here, so a frame is stamped on
// the same clock in each of them.
FrameClock& frameClockFor(const DecodeOptions& options) {
  static StreamFrameClock stream;
  return effectiveClock(options) == ClockKind::kStream ? stream : wallFrameClock();
}

bool startDecodeLog(LogStream& log, const DecodeOptions& options, Clock& streamClock, Clock& wallClock,
                    ConsoleLines& console) {
  log.setClock(effectiveClock(options) == ClockKind::kStream ? streamClock : wallClock);
  if (!log.open(options.logName.empty() ? LogStream::kConsoleName : options.logName)) {
    // Called for its console line only; the result is false whatever it returns.
    decodeLogGood(log, console);
    return false;
  }
  if (options.format == LogFormat::kMonitor) {
    log.endLine();
    writeStampLine(log, "Started logging on ");
    log.flush();
  }
  // Opening succeeded, but writing the start lines may have failed since.
  return decodeLogGood(log, console);
}

bool decodeOutputsGood(const LogStream& log, const FrameOutputs& outputs, ConsoleLines& console) {
  // The log comes first, so when both have failed only the log's error is printed.
  if (!decodeLogGood(log, console)) return false;
  if (!outputs.failed()) return true;
  console.line("quorvel-decode: " + outputs.error());
  return false;
}

int endDecodeLog(LogStream& log, const DecodeOptions& options, const RunCounters& counters, ConsoleLines& console,
                 bool inputHasEnd) {
  if (options.format == LogFormat::kMonitor) {
    writeTotalsLine(log, counters);
    log.flush();
    writeStampLine(log, "Stopped logging on ");
  } else {
    // Named, since several inputs each have their totals.
    const std::string name = options.inputName == "-" ? "stdin" : options.inputName;
    console.line("quorvel-decode: " + name + ": " + std::to_string(counters.total) + " total frames received and " +
                 std::to_string(counters.good) + " good ones + " + std::to_string(counters.crcErrors) + " CRC errors" +
                 (counters.repaired > 0 ? " (" + std::to_string(counters.repaired) + " good ones repaired)" : ""));
  }
  log.close();
  // Checked after close(), so a failure in the last writes still counts, and it takes precedence
  // over the signal's status.
  if (!decodeLogGood(log, console)) return 1;
  // With a named file, SIGINT (2) gives 130 and SIGTERM (15) gives 143; an input without an end
  // returns 0 when stopped, since stopping is how it normally finishes.
  return inputHasEnd && stopRequested() ? 128 + stopSignal() : 0;
}

std::string fx25SummaryLine(const Fx25Counters& counters) {
  if (counters.tags == 0) return {};
  return "quorvel-decode: FX.25: " + std::to_string(counters.tags) + " code blocks, " +
         std::to_string(counters.recovered) + " frames recovered with " + std::to_string(counters.symbolsCorrected) +
         " symbols corrected, " + std::to_string(counters.dropped) + " blocks not correctable, " +
         std::to_string(counters.cutShort) + " cut short";
}

bool openDecodeOutputs(FrameOutputs& outputs, const DecodeOptions& options, ConsoleLines& console) {
  outputs.setClock(frameClockFor(options));
  outputs.setLive(isLiveInput(options));
  // Opened before the input tells its channels: several when the options
  // ask for more than one (--channel all may find a single one).
  outputs.setSeveralChannels(options.allChannels || options.channels.size() > 1);
  if (outputs.open(options.outputs, console)) return true;
  console.line("quorvel-decode: " + outputs.error());
  return false;
}

bool waitForFirstClient(FrameOutputs& outputs, ConsoleLines& console) {
  if (outputs.clientCount() > 0) return true;
  console.line("quorvel-decode: waiting for the first KISS or AGW client before decoding");
  while (outputs.clientCount() == 0) {
    WaitSet nothing;
    waitServing(nothing, outputs.idleService(), -1);
    // Tested before the client count, so a stop that arrives together with the first client still
    // returns false.
    if (stopRequested()) return false;
  }
  return true;
}

FrameOutputs& programOutputs() {
  static FrameOutputs outputs;
  return outputs;
}

// Begins with done(), so a second start releases the previous use first. opened_ is set only when
// the outputs were opened here; outputs that were already open stay open when done() runs.
bool OutputsForInput::start(const DecodeOptions& options, FrameSink& logOutput, ConsoleLines& console) {
  done();
  if (!outputs_.isOpen()) {
    if (!openDecodeOutputs(outputs_, options, console)) return false;
    opened_ = true;
  }
  outputs_.setLog(&logOutput);
  started_ = true;
  return true;
}

// Harmless to call twice: run() calls it explicitly so that it can check the outputs afterwards,
// and the destructor then finds started_ false. On run's early returns the destructor does the
// work.
void OutputsForInput::done() {
  if (!started_) return;
  started_ = false;
  outputs_.setLog(nullptr);
  if (opened_) outputs_.close();
  opened_ = false;
}

ChannelStatus DecodeSession::channelStatus(std::size_t) const {
  ChannelStatus s;
  s.counters = pipeline_.counters();
  s.fx25 = pipeline_.fx25Counters();
  return s;
}

int DecodeSession::run(const DecodeOptions& options, IntervalSource& source) {
  if (!source.failure().empty()) {
    console_.line("quorvel-decode: " + std::string(source.failure()));
    return 1;
  }
  // Assigned in place, so each run counts from zero again while references to the member stay
  // valid.
  streamClock_ = StreamClock();
  // The outputs first: one that cannot be opened leaves the log untouched.
  OutputsForInput outputs(outputs_);
  if (!outputs.start(options, logOutputs_.forRun(options), console_)) return 1;
  if (!startDecodeLog(log_, options, streamClock_, wallClock_, console_)) return 1;
  source.serveWhileWaiting(outputs_.idleService());

  pipeline_.setTracking(options.tracking);
  // options.mode has to be one that findDecodeMode finds, since its result is dereferenced.
  pipeline_.init(deriveTiming(*findDecodeMode(options.mode)), options.logBadFrames);
  pipeline_.setFx25(options.fx25);
  pipeline_.setFixBits(options.fixBits);
  lost_.reset();
  pace_.start();
  overloads_.reset();
  while (!stopRequested()) {
    const std::size_t count = source.read(block_.data(), block_.size());
    // A block short of full: the capture's ring was found empty.
    if (count < block_.size() && lost_.episodeBegins(source.lostTransitions())) {
      console_.line(std::string("quorvel-decode: ") + LostTransitions::kEpisodeLine);
    }
    for (std::size_t i = 0; i < count; ++i) {
      // The position includes the interval that may complete a frame.
      streamClock_.advance(block_[i]);
      pipeline_.feed(block_[i]);
      // At its own pace: some 10 to 50 ms of intervals at a time.
      if (options.realtime && i % 64 == 63) {
        pace_.waitFor(static_cast<double>(streamClock_.positionTicks()) / kTickRate, outputs_.idleService());
      }
    }
    outputs_.service();
    if (!decodeOutputsGood(log_, outputs_, console_)) return 1;
    // Tested before the empty block below, so a read that failed is not taken for the end of the
    // input. The log is flushed first, which puts the frames decoded so far ahead of the error
    // line.
    if (!source.failure().empty()) {
      log_.flush();
      console_.line("quorvel-decode: " + std::string(source.failure()));
      return 1;
    }
    if (count == 0) break;
  }

  // Called for its effect on the total, not its result: it takes in what was lost since the last
  // short block.
  lost_.episodeBegins(source.lostTransitions());
  if (lost_.total() != 0) {
    console_.line("quorvel-decode: " + std::to_string(lost_.total()) + " transitions lost at a full capture ring");
  }
  // The log must still be attached here, because done() detaches it and anything finish() passes
  // on after that would miss it.
  pipeline_.finish();
  outputs_.service();
  outputs_.settle();
  outputs.done();
  if (!decodeOutputsGood(log_, outputs_, console_)) return 1;
  const std::string summary = fx25SummaryLine(pipeline_.fx25Counters());
  const int status = endDecodeLog(log_, options, pipeline_.counters(), console_, source.hasEnd());
  // Printed after endDecodeLog, so it follows the totals line that TNC2 and JSON runs write to the
  // console.
  if (!summary.empty()) console_.line(summary);
  return status;
}

std::unique_ptr<IntervalSource> openIntervalSource(const DecodeOptions& options) {
  // The two-argument overload, not a recursive call.
  if (options.input == InputKind::kIntervals) return openIntervalSource(IntervalInput::kText, options.inputName);
  if (options.input == InputKind::kSerial) return openIntervalSource(IntervalInput::kSerial, options.inputName);
  // No command line without an input; audio goes to AudioDecodeSession.
  return nullptr;
}

}  // namespace quorvel
