#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/run_counters.h"

// What a run tells the outputs that show it live (the web page, its
// metrics) besides the frames: each channel's counts and audio level, and
// the run's overloads and lost transitions. Asked between blocks of input,
// on the receiver's own thread.
struct ChannelStatus {
  int channel = 1;  // from 1
  RunCounters counters;
  Fx25Counters fx25;
  // The level of the channel's recent audio (the last seconds), dBFS;
  // NaN for an input without audio, -infinity for digital silence.
  double peakDbfs = std::numeric_limits<double>::quiet_NaN();
  double rmsDbfs = std::numeric_limits<double>::quiet_NaN();
  bool hasLevel() const { return !std::isnan(peakDbfs); }
};

class RunStatus {
 public:
  virtual ~RunStatus() = default;
  virtual std::size_t statusChannels() const = 0;
  virtual ChannelStatus channelStatus(std::size_t index) const = 0;
  virtual std::uint64_t overloads() const { return 0; }
  virtual std::uint64_t lostTransitions() const { return 0; }
};
