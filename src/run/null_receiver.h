#pragma once

#include "run/receiver.h"

// A receiver that drops every interval and counts nothing: the program's
// stand-in until the demodulator and the HDLC receiver are wired in, so the
// totals line reads 0/0/0.
class NullReceiver : public Receiver {
 public:
  void init(const DemodTiming&, std::uint8_t) override {}
  void feedInterval(Tick) override {}
  RunCounters counters() const override { return {}; }
};
