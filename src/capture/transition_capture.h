#pragma once

#include <cstdint>

namespace quorvel {

// The source of the intervals between DSR transitions, as the run control
// drives it: configure the timer and the port, start pushing intervals into
// the ring, stop. The PC implementation programs the hardware registers; the
// Linux one times the modem-status changes of a serial device.
class TransitionCapture {
 public:
  virtual ~TransitionCapture() = default;
  virtual void programTimer() = 0;
  virtual void initUart() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  // A file descriptor that becomes readable when intervals were pushed, so
  // the run loop can sleep while the ring is empty; -1 when there is none.
  // It is an eventfd: the waiter reads it (8 bytes) once it is readable, which
  // resets it, and then pops the ring until empty. The capture signals after
  // every push, so a push that follows the read makes it readable again and
  // no wake-up is lost.
  virtual int wakeFd() const { return -1; }
  // Set after a failure the PC hardware never had (a device that cannot be
  // opened or that disappeared): the reason, naming the device. Null otherwise.
  virtual const char* failure() const { return nullptr; }
  // Transitions dropped since start() because the ring was full (safe from
  // any thread). The hardware capture drops them without a count.
  virtual std::uint64_t lostTransitions() const { return 0; }
};

}  // namespace quorvel
