#include "capture/pc_transition_capture.h"

namespace quorvel {

namespace {

// Interval timer (8253/8254).
constexpr std::uint16_t kTimerChannel0 = 0x40;
constexpr std::uint16_t kTimerControl = 0x43;
constexpr std::uint8_t kChannel0Mode3LowHigh = 0x36;
constexpr std::uint8_t kLatchChannel0 = 0x00;

// Master interrupt controller (8259).
constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint16_t kPicMask = 0x21;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

// UART (8250 family) register offsets from the base port.
constexpr std::uint16_t kDivisorLow = 0;
constexpr std::uint16_t kDivisorHigh = 1;      // while the divisor latch is on
constexpr std::uint16_t kInterruptEnable = 1;  // while the divisor latch is off
constexpr std::uint16_t kInterruptId = 2;
constexpr std::uint16_t kLineControl = 3;
constexpr std::uint16_t kModemControl = 4;
constexpr std::uint16_t kModemStatus = 6;

constexpr std::uint8_t kLine8N1 = 0x03;
constexpr std::uint8_t kLine8N1DivisorLatch = 0x83;
constexpr std::uint8_t kDivisor1200Low = 0x60;  // 115200 / 96 = 1200 baud
constexpr std::uint8_t kDivisor1200High = 0x00;
constexpr std::uint8_t kNoUartInterrupts = 0x00;
constexpr std::uint8_t kModemStatusInterrupt = 0x08;
constexpr std::uint8_t kDtrOut2 = 0x09;          // DTR on, RTS off; OUT2 gates the IRQ line
constexpr std::uint8_t kInterruptIdMask = 0x07;  // 000: pending, from the modem status
constexpr std::uint8_t kDeltaDsr = 0x02;

}  // namespace

void PcTransitionCapture::programTimer() {
  pc_.disableInterrupts();
  pc_.outByte(kTimerControl, kChannel0Mode3LowHigh);
  // Count 0 is taken as 65536: the setting the PC starts with, so the
  // system clock keeps its rate.
  pc_.outByte(kTimerChannel0, 0x00);
  pc_.outByte(kTimerChannel0, 0x00);
  pc_.enableInterrupts();
}

std::uint16_t PcTransitionCapture::readTimer() {
  pc_.outByte(kTimerControl, kLatchChannel0);
  const std::uint8_t low = pc_.inByte(kTimerChannel0);
  const std::uint8_t high = pc_.inByte(kTimerChannel0);
  return static_cast<std::uint16_t>(high << 8 | low);
}

void PcTransitionCapture::initUart() {
  const std::uint16_t base = port_.basePort;
  pc_.disableInterrupts();
  pc_.outByte(static_cast<std::uint16_t>(base + kLineControl), kLine8N1);
  pc_.outByte(static_cast<std::uint16_t>(base + kLineControl), kLine8N1DivisorLatch);
  pc_.outByte(static_cast<std::uint16_t>(base + kDivisorLow), kDivisor1200Low);
  pc_.outByte(static_cast<std::uint16_t>(base + kDivisorHigh), kDivisor1200High);
  pc_.outByte(static_cast<std::uint16_t>(base + kLineControl), kLine8N1);
  pc_.outByte(static_cast<std::uint16_t>(base + kInterruptEnable), kNoUartInterrupts);
  pc_.outByte(static_cast<std::uint16_t>(base + kModemControl), kDtrOut2);
  pc_.enableInterrupts();
}

void PcTransitionCapture::start() {
  // Read before the handler is installed: nothing else then touches channel 0.
  referenceLatch_ = readTimer();
  pc_.disableInterrupts();
  savedVector_ = pc_.getVector(port_.vectorNumber);
  pc_.setVector(port_.vectorNumber, handler());
  const std::uint8_t mask = pc_.inByte(kPicMask);
  pc_.outByte(kPicMask, static_cast<std::uint8_t>(mask & ~port_.picMask));
  pc_.outByte(static_cast<std::uint16_t>(port_.basePort + kInterruptEnable), kModemStatusInterrupt);
  pc_.enableInterrupts();
}

void PcTransitionCapture::stop() {
  pc_.disableInterrupts();
  pc_.outByte(static_cast<std::uint16_t>(port_.basePort + kInterruptEnable), kNoUartInterrupts);
  const std::uint8_t mask = pc_.inByte(kPicMask);
  pc_.outByte(kPicMask, static_cast<std::uint8_t>(mask | port_.picMask));
  pc_.setVector(port_.vectorNumber, savedVector_);
  pc_.enableInterrupts();
}

void PcTransitionCapture::onInterrupt() {
  // End of interrupt first: a transition during the reads below raises the
  // next interrupt, taken once this one returns.
  pc_.outByte(kPicCommand, kEndOfInterrupt);
  if ((pc_.inByte(static_cast<std::uint16_t>(port_.basePort + kInterruptId)) & kInterruptIdMask) != 0) return;
  // Reading the modem status clears its delta bits and ends the interrupt.
  if ((pc_.inByte(static_cast<std::uint16_t>(port_.basePort + kModemStatus)) & kDeltaDsr) == 0) return;
  const std::uint16_t now = readTimer();
  // The counter runs down by two per tick and wraps at 65536: the modular
  // difference halved is the elapsed ticks, 0..32767.
  const std::uint16_t interval = static_cast<std::uint16_t>(static_cast<std::uint16_t>(referenceLatch_ - now) >> 1);
  // A full ring drops the interval; the latch still moves, so the next one
  // is measured from this transition.
  ring_.push(interval);
  referenceLatch_ = now;
}

}  // namespace quorvel
