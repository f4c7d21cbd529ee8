#pragma once

// A PC as the register-level capture sees it: channel 0 of the interval
// timer, one 8250-family UART, the master interrupt controller, the vector
// table and the processor's interrupt flag. Every access is recorded as one
// line of text, so a test can compare whole register sequences:
//   "out 3FB 83"   a port write (hexadecimal port and value)
//   "in 21 B8"     a port read and the value it gave
//   "cli" "sti" "getvec 0C" "setvec 0C capture"
//   "int 0C" "iret" the processor entering and leaving a handler
// A port or vector access made with interrupts disabled ends in " di".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/pc_platform.h"
#include "core/port_config.h"

namespace quorvel {

class SimulatedPc : public PcPlatform {
 public:
  explicit SimulatedPc(const PortConfig& port, std::uint8_t picMask = 0xB8);

  void outByte(std::uint16_t port, std::uint8_t value) override;
  std::uint8_t inByte(std::uint16_t port) override;
  void disableInterrupts() override;
  void enableInterrupts() override;
  InterruptHandler getVector(std::uint8_t vectorNumber) override;
  void setVector(std::uint8_t vectorNumber, InterruptHandler handler) override;

  // Time: channel 0 steps down by two per tick (mode 3, even count).
  void advance(std::uint64_t ticks);
  // Puts channel 0 at this even count, as if it had run there.
  void setCount(std::uint16_t count);
  std::uint16_t count() const;

  // Inputs of the UART's modem status: a change sets the delta bit.
  void toggleDsr();
  void toggleCts();
  // An interrupt on the port's IRQ line whose identification reads iir
  // (another UART source, or 0x01 for nothing pending).
  void raiseOtherInterrupt(std::uint8_t iir);
  // A UART with its FIFOs on (16550A) sets bits 7-6 of every identification
  // read.
  void enableFifos() { iirHighBits_ = 0xC0; }

  // How the trace names a handler in "setvec".
  void nameHandler(InterruptHandler handler, std::string name);
  std::vector<std::string> takeTrace() { return std::exchange(trace_, {}); }

  InterruptHandler vector(std::uint8_t n) const { return vectors_[n]; }
  InterruptHandler biosHandler() { return {&biosEntry, this}; }
  int biosCalls() const { return biosCalls_; }
  bool interruptsEnabled() const { return interruptsEnabled_; }
  std::uint8_t picMask() const { return imr_; }
  std::uint16_t timerReload() const { return static_cast<std::uint16_t>(reload_); }
  std::uint8_t timerMode() const { return timerMode_; }
  std::uint8_t lineControl() const { return lcr_; }
  std::uint8_t modemControl() const { return mcr_; }
  std::uint8_t interruptEnable() const { return ier_; }
  std::uint16_t divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }

 private:
  static void biosEntry(void* self) { ++static_cast<SimulatedPc*>(self)->biosCalls_; }
  void record(std::string line, bool access = true);
  std::string handlerName(InterruptHandler handler) const;
  bool modemStatusPending() const;
  bool uartInterruptLine() const;
  // Samples the IRQ line (the controller latches rising edges) and lets the
  // processor take whatever is requested, unmasked and not in service.
  void updateInterrupts();

  PortConfig port_;
  std::uint8_t irqBit_;
  std::vector<std::string> trace_;
  std::vector<std::pair<InterruptHandler, std::string>> names_;
  std::array<InterruptHandler, 256> vectors_{};
  int biosCalls_ = 0;
  bool interruptsEnabled_ = true;
  int handlerDepth_ = 0;

  // Timer channel 0.
  std::uint32_t reload_ = 65536;
  std::uint32_t position_ = 0;  // ticks into the current half period
  std::uint8_t timerMode_ = 3;
  int countBytesExpected_ = 0;
  std::uint8_t countLow_ = 0;
  std::optional<std::uint16_t> latched_;
  bool readHighNext_ = false;

  // Interrupt controller.
  std::uint8_t imr_;
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  bool lineWasHigh_ = false;

  // UART.
  std::uint8_t lcr_ = 0, mcr_ = 0, ier_ = 0, dll_ = 0, dlm_ = 0;
  std::uint8_t msrDelta_ = 0;
  bool dsr_ = false, cts_ = false;
  std::optional<std::uint8_t> iirOverride_;
  std::uint8_t iirHighBits_ = 0;
};

}  // namespace quorvel
