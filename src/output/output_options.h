#pragma once

#include <cstdint>
#include <string>

#include "cli/command_line.h"

namespace quorvel {

// The outputs besides the log that both programs can feed: capture files and
// servers. Empty or 0: that output is off.
struct OutputOptions {
  // Capture file.
  std::string pcapPath;  // --pcap FILE

  // Database.
  std::string databasePath;  // --db FILE

  // Network outputs.
  std::uint16_t kissPort = 0;      // KISS over TCP
  std::uint16_t agwPort = 0;       // the AGW TCP interface
  std::string kissPty;             // where the link to the KISS pseudo-terminal goes
  std::string bindAddress = "127.0.0.1";  // where the servers listen
};

// Adds the options of the outputs to a program's command line (both take
// the same: the log's own options are the program's).
void addOutputOptions(CLI::App& app, OutputOptions& options);

}  // namespace quorvel
