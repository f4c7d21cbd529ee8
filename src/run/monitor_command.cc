#include "run/monitor_command.h"

namespace {

constexpr const char* kDescription =
    "Receive-only AX.25 packet-radio monitor. It asks four questions on the\n"
    "console: the COM port (1 or 2), the packet type (1: HF 300 baud, 2: VHF\n"
    "1200 baud +/- 400 Hz, 3: VHF 1200 baud +/- 500 Hz), whether frames with a\n"
    "bad CRC are logged (y/n), and the log file name (RETURN or con: log to the\n"
    "console). An existing log is appended to. RETURN ends the run and writes\n"
    "the totals; Ctrl-C breaks off at once (exit code 130).\n"
    "COM1 and COM2 are /dev/ttyS0 and /dev/ttyS1; the comparator drives DSR.";

constexpr const char* kFooter =
    "Answers may be piped: printf '2\\n3\\ny\\nrun.log\\n' | quorvel\n"
    "Frames to KISS clients as well: quorvel --kiss-port 8001\n";

}  // namespace

MonitorCommand parseMonitorArgs(int argc, const char* const* argv) {
  MonitorCommand command;
  CLI::App app(kDescription, "quorvel");
  addConventions(app, QUORVEL_VERSION);
  app.footer(kFooter);
  addMonitorOutputOptions(app, command.outputs);
  command.line = parseCommandLine(app, argc, argv);
  return command;
}
