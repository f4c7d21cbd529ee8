/*
 * Declares the monitor's options with CLI11, parses the arguments and returns one MonitorCommand
 * that says either what to run or what text to show. CLI11 writes into the command's strings and
 * runs the per-option checks while parsing; the output options are looked at as a group
 * afterwards, once their values are in place.
 */
#include "run/monitor_command.h"

namespace quorvel {

namespace {

constexpr const char* kDescription =
    "Receive-only AX.25 packet-radio monitor. It asks four questions on the\n"
    "console: the COM port (1 or 2), the packet type (1: HF 300 baud, 2: VHF\n"
    "1200 baud +/- 400 Hz, 3: VHF 1200 baud +/- 500 Hz), whether frames with a\n"
    "bad CRC are logged (y/n), and the log file name (RETURN or con: log to the\n"
    "console). An existing log is appended to. RETURN ends the run and writes\n"
    "the totals; Ctrl-C breaks off at once (exit code 130).\n"
    "COM1 and COM2 are /dev/ttyS0 and /dev/ttyS1 unless --com1 or --com2 names\n"
    "another device (a USB adapter: --com1 /dev/ttyUSB0); the comparator drives\n"
    "DSR. The port's settings are restored when the run ends; the active\n"
    "system console is refused.";

constexpr const char* kFooter =
    "Answers may be piped: printf '2\\n3\\ny\\nrun.log\\n' | quorvel\n\n"
    "Frames to KISS clients as well: quorvel --kiss-port 8001\n";

}  // namespace

MonitorCommand parseMonitorArgs(int argc, const char* const* argv) {
  MonitorCommand command;
  CLI::App app(kDescription, "quorvel");
  addConventions(app, QUORVEL_VERSION);
  app.footer(kFooter);
  // A validator returns an error text, and an empty one means accepted. An empty device is refused
  // because an empty com1 or com2 already stands for the default port.
  const auto device = CLI::Validator(
      [](std::string& v) { return v.empty() ? std::string("the device is empty") : std::string(); }, "", "");
  app.add_option("--com1", command.com1, "the device that is COM1 (default /dev/ttyS0)")
      ->option_text("DEVICE")
      ->check(device);
  app.add_option("--com2", command.com2, "the device that is COM2 (default /dev/ttyS1)")
      ->option_text("DEVICE")
      ->check(device);
  std::string tracking;
  app.add_option("--tracking", tracking,
                 "the receive chain follows what real senders do: a\n"
                 "bit rate off nominal, tones off the mode's, a frame\n"
                 "after a single flag (default off: the plain chain)")
      ->option_text("on|off")
      ->check(CLI::IsMember({"on", "off"}));
  addOutputOptions(app, command.outputs);
  command.line = parseCommandLine(app, argc, argv);
  // Without --tracking the text stays empty and this gives false; IsMember has turned away
  // anything but on and off.
  command.tracking = tracking == "on";
  // Checked just for a command that is to run, so a help text or an earlier usage error in
  // line.text is not overwritten.
  if (command.line.action == CommandLine::Action::kRun) {
    if (std::string error = checkOutputOptions(command.outputs); !error.empty()) {
      command.line.action = CommandLine::Action::kUsageError;
      command.line.text = std::move(error);
    }
  }
  return command;
}

}  // namespace quorvel
