#pragma once

#include <string>

#include "core/frame.h"
#include "log/log_stream.h"
#include "output/frame_clock.h"

// The log in the line formats for programs: one line per frame, ended by a
// line feed and flushed at once, nothing else in the log (no start, totals
// or stop line). Each keeps its line's storage from frame to frame.

// TNC2 lines (tnc2_format.h), the frame's time in front when asked for.
class Tnc2LogOutput final : public FrameSink {
 public:
  explicit Tnc2LogOutput(LogStream& log) : log_(log) {}

  // For a run: the clock of the time stamps, and whether they are printed.
  void start(FrameClock& clock, bool timestamps) {
    clock_ = &clock;
    timestamps_ = timestamps;
  }
  void frameReceived(const Frame& frame) override;

 private:
  LogStream& log_;
  FrameClock* clock_ = &wallFrameClock();
  bool timestamps_ = false;
  std::string line_;
};

// JSON Lines (json_format.h).
class JsonLogOutput final : public FrameSink {
 public:
  explicit JsonLogOutput(LogStream& log) : log_(log) {}

  // For a run: the clock of "time"; withPosition: "position" too.
  void start(FrameClock& clock, bool withPosition) {
    clock_ = &clock;
    withPosition_ = withPosition;
  }
  void frameReceived(const Frame& frame) override;

 private:
  LogStream& log_;
  FrameClock* clock_ = &wallFrameClock();
  bool withPosition_ = false;
  std::string line_;
};
