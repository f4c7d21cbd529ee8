#pragma once

#include <cstdint>
#include <string>

#include "core/frame.h"
#include "log/log_stream.h"
#include "output/frame_clock.h"

namespace quorvel {

// Appends a frame's line without its end: micros is the frame's time on the
// run's frame clock, option the format's one switch (see the formats).
using LineFormat = void (*)(std::string& out, const Frame& frame, std::int64_t micros, bool option);

// TNC2 (tnc2_format.h); option: the frame's time in front, then a blank.
void appendTnc2Line(std::string& out, const Frame& frame, std::int64_t micros, bool timestamps);

// The log in a line format for programs (TNC2, JSON Lines): one line per
// frame, ended by a line feed and flushed at once, nothing else in the log
// (no start, totals or stop line). The line's storage is kept from frame to
// frame.
class LineLogOutput final : public FrameSink {
 public:
  LineLogOutput(LogStream& log, LineFormat format) : log_(log), format_(format) {}

  // For a run: the clock of the frames' times, the format's option, and
  // whether each line starts with the frame's channel, "[N] " (a TNC2 log
  // of several channels, marked as direwolf's monitor marks them).
  void start(FrameClock& clock, bool option, bool channelPrefix = false) {
    clock_ = &clock;
    option_ = option;
    channelPrefix_ = channelPrefix;
  }
  void frameReceived(const Frame& frame) override;

 private:
  LogStream& log_;
  LineFormat format_;
  FrameClock* clock_ = &wallFrameClock();
  bool option_ = false;
  bool channelPrefix_ = false;
  std::string line_;
};

}  // namespace quorvel
