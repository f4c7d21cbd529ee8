// quorvel: the interactive monitor. Four questions, then the live run until
// RETURN; the command line adds only outputs besides the log.

#include <unistd.h>

#include <memory>
#include <optional>

#include "capture/interval_ring.h"
#include "capture/serial_capture.h"
#include "log/clock.h"
#include "log/log_file.h"
#include "log/log_stream.h"
#include "output/frame_monitor.h"
#include "output/frame_outputs.h"
#include "platform/console.h"
#include "platform/posix_serial_device.h"
#include "receive/pipeline.h"
#include "run/monitor_command.h"
#include "run/run_control.h"

using namespace quorvel;

namespace {

IntervalRing gRing;

// COM1 and COM2 are the Linux serial ports /dev/ttyS0 and /dev/ttyS1, or
// the devices the command line maps them to.
class SerialCaptures : public CaptureFactory {
 public:
  std::string com1;
  std::string com2;

  TransitionCapture& captureFor(const PortConfig& port) override {
    const char* path = serialDeviceFor(port);
    std::string device = path != nullptr ? path : "";
    if (port.basePort == kCom1.basePort && !com1.empty()) device = com1;
    if (port.basePort == kCom2.basePort && !com2.empty()) device = com2;
    capture_.emplace(*device_, gRing, device);
    return *capture_;
  }

 private:
  std::unique_ptr<SerialDevice> device_ = makePosixSerialDevice();
  std::optional<SerialCapture> capture_;
};

}  // namespace

int main(int argc, char** argv) {
  const MonitorCommand command = parseMonitorArgs(argc, argv);
  if (const int status = answerCommandLine(command.line, "quorvel"); status >= 0) return status;
  SerialCaptures captures;
  captures.com1 = command.com1;
  captures.com2 = command.com2;

  installConsoleBreak();
  const auto console = makePosixConsole(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
  LogStream log(posixLogFiles(), systemClock());
  ConsoleOverloadReport overloads(*console);
  // The receive chain's state in static storage; main outlives it.
  static FrameMonitor monitor(log);
  static FrameOutputs outputs;
  static Pipeline receiver(outputs.sink(), overloads);
  receiver.setTracking(command.tracking);
  RunOutputs runOutputs{outputs, command.outputs, monitor, overloads};
  RunControl control({*console, log, receiver, gRing, captures, &runOutputs});
  return control.run();
}
