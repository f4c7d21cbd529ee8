#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "log/clock.h"
#include "log/log_file.h"

namespace quorvel {

// The one text stream that receives the run's results: start line, frames,
// failure lines, totals, stop line. Text collects in a fixed buffer and goes
// to the file at flush(), which the writers call after each group of lines
// (a frame with its failure line, the totals, ...), so a console break loses
// nothing already printed. A failed operation is sticky: failed() tells, and
// the owner ends the program with errorMessage(); later writes do nothing.
class LogStream {
 public:
  static constexpr std::string_view kConsoleName = "con";
  // The dialogue takes at most 40 characters; the tools pass any path.
  static constexpr std::size_t kMaxPathLength = 4095;

  LogStream(LogFiles& files, Clock& clock) : files_(&files), clock_(&clock) {}

  // Opens by the log's rule: an existing file is appended to, a missing one
  // is created, "con" is the console. False on failure (a name longer than
  // kMaxPathLength included).
  bool open(std::string_view name);

  void writeText(std::string_view text) {
    for (char c : text) writeChar(c);
  }
  void writeChar(char c) {
    if (used_ == buffer_.size()) drain();
    buffer_[used_++] = c;
  }
  // Decimal with a leading "-" when negative; blanks on the left fill width.
  void writeInt(std::int32_t value, std::uint16_t width);
  void endLine() { writeText("\r\n"); }
  // Today's date as YYYY-MM-DD, and the time of day as HH:MM:SS.
  void writeDate();
  void writeTime();

  // Ends a group of lines: everything written so far goes to the file.
  bool flush();
  // Flushes and closes. False on failure.
  bool close();

  bool isOpen() const { return file_ != nullptr; }
  bool failed() const { return error_ != 0; }
  int errorNumber() const { return error_; }
  // "cannot write log NAME: reason", or empty while nothing failed.
  std::string_view errorMessage() const { return {message_.data(), messageLength_}; }
  std::string_view name() const { return {name_.data(), nameLength_}; }

  // The clock can be swapped, for example for a recording's own time.
  void setClock(Clock& clock) { clock_ = &clock; }

 private:
  void twoDigits(int value);
  void drain();
  void fail(std::string_view what, int error);

  LogFiles* files_;
  Clock* clock_;
  LogFile* file_ = nullptr;
  int error_ = 0;
  std::size_t used_ = 0;
  std::size_t nameLength_ = 0;
  std::size_t messageLength_ = 0;
  std::array<char, kMaxPathLength + 1> name_{};
  std::array<char, kMaxPathLength + 100> message_{};
  std::array<char, 4096> buffer_{};
};

}  // namespace quorvel
