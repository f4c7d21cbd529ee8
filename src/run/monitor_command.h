#pragma once

#include "cli/command_line.h"
#include "output/output_options.h"

// The monitor's command line. Its run configuration is the dialogue; the
// command line asks for help or the version, and for the outputs besides
// the log (servers, capture files).
struct MonitorCommand {
  CommandLine line;
  OutputOptions outputs;
};

MonitorCommand parseMonitorArgs(int argc, const char* const* argv);
