#pragma once

#include <cstdint>

#include "capture/interval_ring.h"
#include "capture/pc_platform.h"
#include "capture/transition_capture.h"
#include "core/port_config.h"

namespace quorvel {

// Times the DSR transitions of a PC serial port with channel 0 of the
// interval timer: every modem-status interrupt with delta DSR set pushes the
// ticks since the previous timed transition into the ring.
//
// Channel 0 runs in mode 3 with the count 65536 and steps down by two at
// every input clock (one tick), so half the difference of two latched counts
// is the time between them in ticks, modulo 32768.
class PcTransitionCapture : public TransitionCapture {
 public:
  PcTransitionCapture(PcPlatform& pc, IntervalRing& ring, const PortConfig& port) : pc_(pc), ring_(ring), port_(port) {}

  void programTimer() override;
  void initUart() override;
  void start() override;
  void stop() override;

  std::uint16_t readTimer();
  // The port's interrupt handler: entered with interrupts disabled, and they
  // stay disabled until it returns.
  void onInterrupt();

  std::uint16_t referenceLatch() const { return referenceLatch_; }
  InterruptHandler savedVector() const { return savedVector_; }
  // What start installs for the port's vector.
  InterruptHandler handler() { return {&interruptEntry, this}; }

 private:
  static void interruptEntry(void* self) { static_cast<PcTransitionCapture*>(self)->onInterrupt(); }

  PcPlatform& pc_;
  IntervalRing& ring_;
  const PortConfig& port_;
  // Written by start before the handler is installed, afterwards only by
  // the handler.
  std::uint16_t referenceLatch_ = 0;
  InterruptHandler savedVector_{};
};

}  // namespace quorvel
