#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/run_counters.h"
#include "log/console_lines.h"

namespace quorvel {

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

// The console of a run's receive chains, counting the overload lines on
// their way through.
class OverloadCounter final : public ConsoleLines {
 public:
  explicit OverloadCounter(ConsoleLines& console) : console_(console) {}
  void line(std::string_view text) override { console_.line(text); }
  void overload(std::string_view text) override {
    ++count_;
    console_.line(text);
  }
  std::uint64_t count() const { return count_; }
  void reset() { count_ = 0; }

 private:
  ConsoleLines& console_;
  std::uint64_t count_ = 0;
};

}  // namespace quorvel
