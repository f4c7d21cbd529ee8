// quorvel: the interactive monitor. Four questions, then the live run until
// RETURN; its whole configuration is the dialogue.

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "capture/interval_ring.h"
#include "capture/null_capture.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/log_file.h"
#include "run/log_stream.h"
#include "run/null_receiver.h"
#include "run/run_control.h"

namespace {

constexpr const char* kUsage = "usage: quorvel [--help | --version]\n";

constexpr const char* kHelp =
    "usage: quorvel [--help | --version]\n"
    "\n"
    "Receive-only AX.25 packet-radio monitor. It asks four questions on the\n"
    "console: the COM port (1 or 2), the packet type (1: HF 300 baud, 2: VHF\n"
    "1200 baud +/- 400 Hz, 3: VHF 1200 baud +/- 500 Hz), whether frames with a\n"
    "bad CRC are logged (y/n), and the log file name (RETURN: log to the\n"
    "console). An existing log is appended to. RETURN ends the run and writes\n"
    "the totals; Ctrl-C breaks off at once (exit code 130).\n"
    "Answers may be piped: printf '2\\n3\\ny\\nrun.log\\n' | quorvel\n";

// Stand-in until a transition source is wired in: one capture for any port.
class NullCaptures : public CaptureFactory {
 public:
  TransitionCapture& captureFor(const PortConfig&) override { return capture_; }

 private:
  NullCapture capture_;
};

IntervalRing gRing;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kHelp, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::fputs("quorvel " QUORVEL_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }

  installConsoleBreak();
  const auto console = makePosixConsole(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
  LogStream log(posixLogFiles(), systemClock());
  ConsoleOverloadReport overloads(*console);
  (void)overloads;  // the receive chain reports its overloads here
  NullReceiver receiver;
  NullCaptures captures;
  RunControl control({*console, log, receiver, gRing, captures});
  return control.run();
}
