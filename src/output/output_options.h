#pragma once

#include <string>

#include "cli/command_line.h"

// The outputs besides the log that both programs can feed: capture files and
// servers. Empty or 0: that output is off.
struct OutputOptions {
  // Capture file.
  std::string pcapPath;  // --pcap FILE
};

// Adds the options of the outputs to a program's command line.
void addOutputOptions(CLI::App& app, OutputOptions& options);
