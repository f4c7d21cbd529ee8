#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "capture/lost_transitions.h"
#include "decode/decode_options.h"
#include "decode/realtime_pace.h"
#include "input/interval_source.h"
#include "log/clock.h"
#include "log/console_floods.h"
#include "log/console_lines.h"
#include "log/log_file.h"
#include "log/log_stream.h"
#include "log/stream_clock.h"
#include "output/frame_clock.h"
#include "output/frame_monitor.h"
#include "output/frame_outputs.h"
#include "output/json_format.h"
#include "output/run_status.h"
#include "output/text_log_outputs.h"
#include "receive/pipeline.h"

namespace quorvel {

// Console lines on standard error, each ended by a line feed, each starting
// with "quorvel-decode: ", floods held back.
ConsoleFloods& stderrLines();

// The log's frame output in each format; a run uses the one its options
// name.
class DecodeLogOutputs {
 public:
  explicit DecodeLogOutputs(LogStream& log) : monitor_(log), tnc2_(log, appendTnc2Line), json_(log, appendJson) {}
  // The output of the options' format, stamped by the options' clock;
  // severalChannels: the log holds frames of more than one channel, and a
  // TNC2 line says its channel in front.
  FrameSink& forRun(const DecodeOptions& options, bool severalChannels = false);

 private:
  FrameMonitor monitor_;
  LineLogOutput tnc2_;
  LineLogOutput json_;
};

// A frame's audio level (Frame::peakDbfs, rmsDbfs) is shown only in JSON
// lines (the log's, or those an output sends): in no other format is it
// worth measuring.
inline bool logShowsFrameLevel(const DecodeOptions& options) {
  return options.format == LogFormat::kJson || FrameOutputs::wantsFrameLevel(options.outputs);
}

// What the options ask of an audio channel's receiver.
inline ReceiveOptions receiveOptions(const DecodeOptions& options) {
  ReceiveOptions r;
  r.mode = options.mode;
  r.chains = options.chains;
  r.bareComparator = options.bareComparator;
  r.toneShiftHz = options.toneShiftHz;
  r.fx25 = options.fx25;
  r.fixBits = options.fixBits;
  r.tracking = options.tracking;
  r.logBadFrames = options.logBadFrames;
  r.measureLevels = logShowsFrameLevel(options);
  return r;
}

// The clock that stamps frames finer than the log's seconds: the position in
// the input, or the time of day, as the options say.
FrameClock& frameClockFor(const DecodeOptions& options);

// The parts of a run's log that every input shares. Each returns false, or
// an exit status of 1, after writing the log's error line to the console.
// The log goes on the stream clock or the wall clock as the options say, is
// opened (the file named, or standard output) and, in the monitor's format,
// starts with the empty line and the start line.
bool startDecodeLog(LogStream& log, const DecodeOptions& options, Clock& streamClock, Clock& wallClock,
                    ConsoleLines& console);
// True while the log has not failed.
bool decodeLogGood(const LogStream& log, ConsoleLines& console);
// True while the log and the file outputs have not failed.
bool decodeOutputsGood(const LogStream& log, const FrameOutputs& outputs, ConsoleLines& console);
// The totals and the stop line, then the log closed: the exit status. An
// input that has an end (a named file) and was broken off by a stop signal
// was not read to its end: 128 + the signal, the log still complete. A tnc2
// or json log holds frames only: the totals line goes to the console, and
// there is no stop line.
int endDecodeLog(LogStream& log, const DecodeOptions& options, const RunCounters& counters, ConsoleLines& console,
                 bool inputHasEnd);
// Opens the outputs besides the log, stamped by the options' clock; false
// after their error line on the console.
bool openDecodeOutputs(FrameOutputs& outputs, const DecodeOptions& options, ConsoleLines& console);

// The outputs of the whole program, opened before any input is (servers a
// client can connect to before the audio exists, and that stay across the
// inputs) and closed after the last one, what is queued drained first.
FrameOutputs& programOutputs();

// An input's use of outputs: they are put to work for it (with logOutput
// first in their fan-out), opened for it alone when nobody opened them
// before; done() hands them back, closed again if they were opened here.
class OutputsForInput {
 public:
  explicit OutputsForInput(FrameOutputs& outputs) : outputs_(outputs) {}
  ~OutputsForInput() { done(); }
  OutputsForInput(const OutputsForInput&) = delete;
  OutputsForInput& operator=(const OutputsForInput&) = delete;
  // False after the outputs' error line.
  bool start(const DecodeOptions& options, FrameSink& logOutput, ConsoleLines& console);
  void done();

 private:
  FrameOutputs& outputs_;
  bool started_ = false;
  bool opened_ = false;
};

// --wait-client: serves the outputs until a client of theirs has connected
// (one console line says why nothing happens meanwhile). False when a stop
// signal came first.
bool waitForFirstClient(FrameOutputs& outputs, ConsoleLines& console);

// The end-of-run line on FX.25, for the console; empty when no tag was found.
std::string fx25SummaryLine(const Fx25Counters& counters);

// One run of quorvel-decode: the log in the format chosen, fed from an input
// through the receive chain. All its state is in this object, which
// the program gives static storage; nothing is allocated while it runs.
class DecodeSession final : public RunStatus {
 public:
  // outputs: the program's, or (left out) outputs of the session's own that
  // each run opens and closes.
  DecodeSession(LogFiles& files, Clock& wallClock, ConsoleLines& console)
      : DecodeSession(files, wallClock, console, ownOutputs_) {}
  DecodeSession(LogFiles& files, Clock& wallClock, ConsoleLines& console, FrameOutputs& outputs)
      : wallClock_(wallClock),
        console_(console),
        overloads_(console),
        log_(files, wallClock),
        logOutputs_(log_),
        outputs_(outputs),
        pipeline_(outputs_.sink(), overloads_) {
    outputs_.setStatus(this);
  }
  DecodeSession(const DecodeSession&) = delete;
  DecodeSession& operator=(const DecodeSession&) = delete;

  // Opens the log (the empty line and the start line), decodes the input to
  // its end or to a stop request, then writes the totals and the stop line.
  // Returns the exit status: 0 at the end of the input, 1 after an error
  // line (bad input, or a log that cannot be opened or written); frames
  // decoded before it stay in the log.
  int run(const DecodeOptions& options, IntervalSource& source);

  RunCounters counters() const { return pipeline_.counters(); }

  // What the web page shows of the run.
  std::size_t statusChannels() const override { return 1; }
  ChannelStatus channelStatus(std::size_t) const override;
  std::uint64_t overloads() const override { return overloads_.count(); }
  std::uint64_t lostTransitions() const override { return lost_.total(); }

 private:
  Clock& wallClock_;
  ConsoleLines& console_;
  OverloadCounter overloads_;
  StreamClock streamClock_;
  LogStream log_;
  DecodeLogOutputs logOutputs_;
  FrameOutputs ownOutputs_;
  FrameOutputs& outputs_;
  Pipeline pipeline_;
  std::array<Tick, 4096> block_{};
  LostTransitions lost_;
  RealtimePace pace_;
};

// The interval input the options name; check failure() of the result (a
// file that cannot be opened is reported there, naming it). nullptr for
// audio, which AudioDecodeSession reads.
std::unique_ptr<IntervalSource> openIntervalSource(const DecodeOptions& options);

}  // namespace quorvel
