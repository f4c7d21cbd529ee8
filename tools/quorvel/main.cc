// quorvel: the interactive monitor. Four questions, then the live run until
// RETURN; its whole configuration is the dialogue.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "capture/interval_ring.h"
#include "capture/serial_capture.h"
#include "log/clock.h"
#include "platform/console.h"
#include "log/log_file.h"
#include "platform/posix_serial_device.h"
#include "log/log_stream.h"
#include "monitor/frame_monitor.h"
#include "run/pipeline.h"
#include "run/run_control.h"

namespace {

constexpr const char* kUsage =
    "usage: quorvel [--com1 DEVICE] [--com2 DEVICE] | --help | --version\n";

constexpr const char* kHelp =
    "usage: quorvel [--com1 DEVICE] [--com2 DEVICE] | --help | --version\n"
    "\n"
    "Receive-only AX.25 packet-radio monitor. It asks four questions on the\n"
    "console: the COM port (1 or 2), the packet type (1: HF 300 baud, 2: VHF\n"
    "1200 baud +/- 400 Hz, 3: VHF 1200 baud +/- 500 Hz), whether frames with a\n"
    "bad CRC are logged (y/n), and the log file name (RETURN or \"con\": log\n"
    "to the console). An existing log is appended to. RETURN ends the run and writes\n"
    "the totals; Ctrl-C breaks off at once (exit code 130).\n"
    "COM1 and COM2 are /dev/ttyS0 and /dev/ttyS1 unless --com1 or --com2 names\n"
    "another device (a USB adapter: --com1 /dev/ttyUSB0); the comparator drives\n"
    "DSR. The port's settings are restored when the run ends; the active\n"
    "system console is refused.\n"
    "Answers may be piped: printf '2\\n3\\ny\\nrun.log\\n' | quorvel\n";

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
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("quorvel " QUORVEL_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  SerialCaptures captures;
  for (int i = 1; i < argc; ++i) {
    const bool com1 = std::strcmp(argv[i], "--com1") == 0;
    if ((!com1 && std::strcmp(argv[i], "--com2") != 0) || i + 1 == argc || argv[i + 1][0] == '\0') {
      std::fputs(kUsage, stderr);
      return 2;
    }
    (com1 ? captures.com1 : captures.com2) = argv[++i];
  }

  installConsoleBreak();
  const auto console = makePosixConsole(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
  LogStream log(posixLogFiles(), systemClock());
  ConsoleOverloadReport overloads(*console);
  // The receive chain's state in static storage; main outlives it.
  static FrameMonitor monitor(log);
  static Pipeline receiver(monitor, overloads);
  RunControl control({*console, log, receiver, gRing, captures});
  return control.run();
}
