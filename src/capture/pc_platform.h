#pragma once

#include <cstdint>

namespace quorvel {

// The PC services the register-level capture needs: byte-wide port I/O, the
// processor's interrupt flag, and the operating system's calls that get and
// set an interrupt vector. On the PC these are IN, OUT, CLI, STI and two
// system calls; here they are an interface, so the capture can be driven by
// a simulated PC.

// An interrupt handler as the vector table holds it. The processor calls
// entry(context) on the interrupt, with interrupts disabled; the return is
// the interrupt return.
struct InterruptHandler {
  void (*entry)(void* context) = nullptr;
  void* context = nullptr;

  friend bool operator==(const InterruptHandler&, const InterruptHandler&) = default;
};

class PcPlatform {
 public:
  virtual ~PcPlatform() = default;
  virtual void outByte(std::uint16_t port, std::uint8_t value) = 0;
  virtual std::uint8_t inByte(std::uint16_t port) = 0;
  virtual void disableInterrupts() = 0;
  virtual void enableInterrupts() = 0;
  virtual InterruptHandler getVector(std::uint8_t vectorNumber) = 0;
  virtual void setVector(std::uint8_t vectorNumber, InterruptHandler handler) = 0;
};

}  // namespace quorvel
