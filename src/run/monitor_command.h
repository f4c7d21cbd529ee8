#pragma once

#include <string>

#include "cli/command_line.h"
#include "output/output_options.h"

namespace quorvel {

// The monitor's command line. Its run configuration is the dialogue; the
// command line maps COM1 and COM2 to other devices and names the outputs.
struct MonitorCommand {
  CommandLine line;
  std::string com1;  // empty: the platform's first serial port
  std::string com2;
  OutputOptions outputs;  // servers and capture file besides the log
  // The receive chain follows real senders (Pipeline::setTracking); off:
  // the plain chain.
  bool tracking = false;
};

MonitorCommand parseMonitorArgs(int argc, const char* const* argv);

}  // namespace quorvel
