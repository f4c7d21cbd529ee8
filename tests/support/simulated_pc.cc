/*
 * Turns register accesses into trace lines and changes of timer, UART and interrupt controller
 * state. Port accesses, modem line toggles and sti lead to updateInterrupts(), which runs the
 * installed handler inside the same call, so a test sees its effects on return. The timer moves
 * only through advance(), setCount() or a newly loaded count, not with real time.
 */
#include "support/simulated_pc.h"

#include <bit>
#include <cstdio>

namespace quorvel {

namespace {

// digits is a minimum width: port 0x3FB still comes out as "3FB" when two are asked for.
std::string hex(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

// Two different masks: port.picMask gives the port's own IRQ bit, while the parameter is the
// controller's initial mask register.
SimulatedPc::SimulatedPc(const PortConfig& port, std::uint8_t picMask)
    : port_(port), irqBit_(port.picMask), imr_(picMask) {
  vectors_.fill(biosHandler());
  nameHandler(biosHandler(), "bios");
}

void SimulatedPc::record(std::string line, bool access) {
  if (access && !interruptsEnabled_) line += " di";
  trace_.push_back(std::move(line));
}

// Has to come before the setVector() it should show up in, since the name is looked up at that
// moment; the first name given to a handler wins.
void SimulatedPc::nameHandler(InterruptHandler handler, std::string name) {
  names_.emplace_back(handler, std::move(name));
}

std::string SimulatedPc::handlerName(InterruptHandler handler) const {
  for (const auto& [h, name] : names_) {
    if (h == handler) return name;
  }
  return "unknown";
}

void SimulatedPc::disableInterrupts() {
  interruptsEnabled_ = false;
  record("cli", false);
}

void SimulatedPc::enableInterrupts() {
  // Recorded before the flag is set, so "sti" precedes the "int" of a request that was waiting.
  record("sti", false);
  interruptsEnabled_ = true;
  updateInterrupts();
}

InterruptHandler SimulatedPc::getVector(std::uint8_t n) {
  record("getvec " + hex(n, 2));
  return vectors_[n];
}

void SimulatedPc::setVector(std::uint8_t n, InterruptHandler handler) {
  record("setvec " + hex(n, 2) + " " + handlerName(handler));
  vectors_[n] = handler;
}

// At position 0 with a reload of 65536 the cast gives 0, which setCount() takes back as 65536.
// After 10 ticks the count is 65516.
std::uint16_t SimulatedPc::count() const { return static_cast<std::uint16_t>(reload_ - 2 * position_); }

void SimulatedPc::advance(std::uint64_t ticks) {
  position_ = static_cast<std::uint32_t>((position_ + ticks) % (reload_ / 2));
}

void SimulatedPc::setCount(std::uint16_t count) {
  const std::uint32_t value = count == 0 ? 65536u : count;
  position_ = ((reload_ - value) / 2) % (reload_ / 2);
}

void SimulatedPc::toggleDsr() {
  dsr_ = !dsr_;
  msrDelta_ |= 0x02;
  updateInterrupts();
}

void SimulatedPc::toggleCts() {
  cts_ = !cts_;
  msrDelta_ |= 0x01;
  updateInterrupts();
}

// The override lasts only for this call. A request held back by the mask or by cli stays in irr_,
// but its handler later reads the ordinary identification.
void SimulatedPc::raiseOtherInterrupt(std::uint8_t iir) {
  iirOverride_ = iir;
  irr_ |= irqBit_;
  updateInterrupts();
  iirOverride_.reset();
}

bool SimulatedPc::modemStatusPending() const { return (ier_ & 0x08) != 0 && msrDelta_ != 0; }

bool SimulatedPc::uartInterruptLine() const {
  // OUT2 connects the UART's interrupt output to the IRQ line.
  return (mcr_ & 0x08) != 0 && modemStatusPending();
}

void SimulatedPc::updateInterrupts() {
  const bool high = uartInterruptLine();
  // Only a rise makes a request. A handler that leaves the modem status unread keeps the line
  // high, and further toggles then request nothing.
  if (high && !lineWasHigh_) irr_ |= irqBit_;
  lineWasHigh_ = high;
  // The handler runs with interrupts disabled, so it never nests; what it
  // leaves requested is taken after its return.
  if (handlerDepth_ > 0) return;
  // A request also waits while its in-service bit is set, so without an end of interrupt from the
  // handler no further one is taken.
  while (interruptsEnabled_ && (irr_ & ~imr_ & ~isr_ & irqBit_) != 0) {
    irr_ &= static_cast<std::uint8_t>(~irqBit_);
    isr_ |= irqBit_;
    // IRQ 0 sits at vector 8: bit 0x10 is IRQ 4 and gives vector 0C.
    const std::uint8_t vectorNumber = static_cast<std::uint8_t>(8 + std::countr_zero(irqBit_));
    interruptsEnabled_ = false;
    record("int " + hex(vectorNumber, 2), false);
    ++handlerDepth_;
    const InterruptHandler h = vectors_[vectorNumber];
    h.entry(h.context);
    --handlerDepth_;
    record("iret", false);
    interruptsEnabled_ = true;
    const bool nowHigh = uartInterruptLine();
    if (nowHigh && !lineWasHigh_) irr_ |= irqBit_;
    lineWasHigh_ = nowHigh;
  }
}

void SimulatedPc::outByte(std::uint16_t port, std::uint8_t value) {
  record("out " + hex(port, 2) + " " + hex(value, 2));
  const std::uint16_t base = port_.basePort;
  if (port == 0x43) {
    if ((value & 0xC0) != 0) return;  // only channel 0 is modelled
    if ((value & 0x30) == 0) {
      latched_ = count();
      readHighNext_ = false;
    } else {
      // Mode is bits 3-1: a control word of 0x36 gives 3. Whatever access bits it carries, two
      // count bytes are then expected, low first.
      timerMode_ = static_cast<std::uint8_t>((value >> 1) & 0x07);
      countBytesExpected_ = 2;
    }
  } else if (port == 0x40) {
    if (countBytesExpected_ == 2) {
      countLow_ = value;
      countBytesExpected_ = 1;
    } else if (countBytesExpected_ == 1) {
      const std::uint32_t n = static_cast<std::uint32_t>(value << 8 | countLow_);
      reload_ = n == 0 ? 65536u : n;
      position_ = 0;
      countBytesExpected_ = 0;
    }
  } else if (port == 0x20) {
    if (value == 0x20) isr_ = static_cast<std::uint8_t>(isr_ & (isr_ - 1));  // clears the highest priority
  } else if (port == 0x21) {
    imr_ = value;
  } else if (port == base + 0) {
    if ((lcr_ & 0x80) != 0) dll_ = value;
  } else if (port == base + 1) {
    if ((lcr_ & 0x80) != 0) {
      dlm_ = value;
    } else {
      ier_ = value;
    }
  } else if (port == base + 3) {
    lcr_ = value;
  } else if (port == base + 4) {
    mcr_ = value;
  }
  updateInterrupts();
}

std::uint8_t SimulatedPc::inByte(std::uint16_t port) {
  std::uint8_t value = 0xFF;  // nothing answers
  const std::uint16_t base = port_.basePort;
  if (port == 0x40) {
    // Without a latch each byte comes from the running count, so an advance() between the two
    // reads can mix two counts. A latched count is held until its high byte is read.
    const std::uint16_t c = latched_.value_or(count());
    value = static_cast<std::uint8_t>(readHighNext_ ? c >> 8 : c & 0xFF);
    if (readHighNext_) latched_.reset();
    readHighNext_ = !readHighNext_;
  } else if (port == 0x21) {
    value = imr_;
  } else if (port == base + 2) {
    if (iirOverride_) {
      value = *iirOverride_;
    } else {
      value = modemStatusPending() ? 0x00 : 0x01;
    }
    value = static_cast<std::uint8_t>(value | iirHighBits_);
  } else if (port == base + 6) {
    value = static_cast<std::uint8_t>(msrDelta_ | (cts_ ? 0x10 : 0) | (dsr_ ? 0x20 : 0));
    // Reading clears the deltas, which lets the line fall so that the next toggle is a new edge.
    msrDelta_ = 0;
  }
  record("in " + hex(port, 2) + " " + hex(value, 2));
  updateInterrupts();
  return value;
}

}  // namespace quorvel
