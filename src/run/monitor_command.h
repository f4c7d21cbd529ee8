#pragma once

#include "cli/command_line.h"

// The monitor's command line. Its whole run configuration is the dialogue;
// the command line only asks for help or the version.
struct MonitorCommand {
  CommandLine line;
};

MonitorCommand parseMonitorArgs(int argc, const char* const* argv);
