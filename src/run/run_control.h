#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/interval_ring.h"
#include "capture/lost_transitions.h"
#include "capture/transition_capture.h"
#include "core/overload_report.h"
#include "core/port_config.h"
#include "log/console_lines.h"
#include "log/log_stream.h"
#include "output/frame_outputs.h"
#include "output/run_status.h"
#include "platform/console.h"
#include "receive/receiver.h"

namespace quorvel {

// Hands out the capture for the chosen port. Called once per run, after the
// dialogue and before the capture is set up; the capture stays owned by the
// factory and pushes into the ring the program gave it.
class CaptureFactory {
 public:
  virtual ~CaptureFactory() = default;
  virtual TransitionCapture& captureFor(const PortConfig& port) = 0;
};

// The demodulator's overload lines and the outputs' notices, put on the
// console as they come. A failed write sticks in the console, where the run
// loop finds it after the interval.
class ConsoleOverloadReport : public ConsoleLines {
 public:
  explicit ConsoleOverloadReport(Console& console) : console_(console) {}
  void line(std::string_view text) override {
    if (console_.writeText(text)) console_.endLine();
  }

 private:
  Console& console_;
};

// The outputs besides the log: opened at start-up from the options, with
// monitor (the log's output) first; the receiver feeds outputs.sink().
struct RunOutputs {
  FrameOutputs& outputs;
  const OutputOptions& options;
  FrameSink& monitor;
  ConsoleLines& console;
};

// What the run control works with. The receiver writes its frames to log,
// or to the outputs when there are any.
struct RunParts {
  Console& console;
  LogStream& log;
  Receiver& receiver;
  IntervalRing& ring;
  CaptureFactory& captures;
  RunOutputs* outputs = nullptr;
};

// The program's main procedure: the four-question dialogue, start-up, the run
// loop until RETURN, shutdown. Every console and log operation is checked; a
// failure ends the run at once with an error report.
class RunControl final : public RunStatus {
 public:
  // A log name is taken whole up to the platform's path limit (the 40
  // characters of the original were the width of its input field).
  static constexpr std::size_t kMaxLogName = Console::kMaxLine;
  static constexpr int kExitOk = 0;
  static constexpr int kExitError = 1;

  explicit RunControl(const RunParts& parts) : parts_(parts) {}

  // Returns the program's exit code: 0 for every orderly end (a finished run,
  // an unsupported port or packet type), kExitError after an error report.
  // The console break ends the program without returning (exit code 130).
  int run();

  // Fills port for COM1 and COM2. Any other number: writes the line "COM<n>
  // not supported" and returns false, port untouched. Also false when that
  // write failed (the console then holds the failure).
  bool selectPort(std::int16_t number, PortConfig& port);

  std::int16_t portNumber() const { return portNumber_; }
  std::int16_t modeNumber() const { return modeNumber_; }
  std::uint8_t logBadFrames() const { return logBadFrames_; }
  const std::string& logName() const { return logName_; }

  // What the web page shows of the run.
  std::size_t statusChannels() const override { return 1; }
  ChannelStatus channelStatus(std::size_t) const override {
    ChannelStatus s;
    s.counters = parts_.receiver.counters();
    return s;
  }
  std::uint64_t lostTransitions() const override { return lost_.total(); }

 private:
  enum class Step { kGoOn, kEnd, kError };

  Step dialogue(PortConfig& port, PacketMode& mode);
  // Start-up from the log's open on, the run and the shutdown.
  int runWithOutputs(const PortConfig& port, const PacketMode& mode);
  Step runLoop(TransitionCapture& capture);
  int report(std::string_view message);
  int consoleOrLogFailure();
  bool line(std::string_view text);

  RunParts parts_;
  std::int16_t portNumber_ = 0;
  std::int16_t modeNumber_ = 0;
  std::uint8_t logBadFrames_ = 0;
  std::string logName_;
  LostTransitions lost_;
};

}  // namespace quorvel
