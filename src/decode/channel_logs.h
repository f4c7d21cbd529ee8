#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "log/console_lines.h"
#include "log/log_file.h"

namespace quorvel {

// How the channels of a decode of several channels share the console and
// name their logs. Every channel has its own log; on standard output and
// on stderr their lines are told apart by "[N] " in front.

// "hf.log" for channel 2: "hf-2.log" (the number before the last
// extension of the file's own name; "hf" gives "hf-2").
std::string channelLogName(std::string_view name, int channel);

// The log files as they are, except standard output: there every line of
// the log starts with the prefix.
class ChannelLogFiles final : public LogFiles {
 public:
  // prefix: empty for none (the console as it is).
  void init(LogFiles& files, std::string_view prefix);

  bool exists(const char* name) override { return files_->exists(name); }
  LogFile* openAppend(const char* name, int& error) override { return files_->openAppend(name, error); }
  LogFile* create(const char* name, int& error) override { return files_->create(name, error); }
  LogFile* console() override;

 private:
  class PrefixedConsole final : public LogFile {
   public:
    int write(const char* data, std::size_t size) override;
    // Standard output stays open for the other channels.
    int close() override { return 0; }
    void recordsEnd() override { console->recordsEnd(); }

    LogFile* console = nullptr;
    std::string prefix;
    bool atLineStart = true;
  };

  LogFiles* files_ = nullptr;
  PrefixedConsole prefixed_;
};

// Console lines with the prefix in front.
class PrefixedConsoleLines final : public ConsoleLines {
 public:
  void init(ConsoleLines& console, std::string_view prefix) {
    console_ = &console;
    prefix_ = prefix;
  }
  void line(std::string_view text) override;

 private:
  ConsoleLines* console_ = nullptr;
  std::string prefix_;
  // Overload lines come from the receive path: built here, not allocated.
  std::array<char, 512> buffer_{};
};

}  // namespace quorvel
