/*
 * Runs the capture against a simulated PC and checks three things: the trace of port and vector
 * accesses, the intervals that land in the ring, and the reference latch from which the next
 * interval is measured. Rig wires these together; a test starts the capture, advances the
 * simulated time, toggles a modem line and then reads the results. In a trace, "di" marks an
 * access made with interrupts disabled. takeTrace() also empties the trace, so each check sees
 * only what happened since the one before.
 */
#include "capture/pc_transition_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "capture/interval_ring.h"
#include "support/simulated_pc.h"

namespace quorvel {

namespace {

using Trace = std::vector<std::string>;

// At least two digits, more when the value needs them: 0 gives "00", 0x3FA gives "3FA", as the
// trace writes ports and values.
std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// Members are initialised in the order they are declared, not as the initialiser list reads: port,
// ring and pc must stay ahead of capture, which is constructed from them. Naming the handler makes
// the trace show "capture" instead of an address.
struct Rig {
  explicit Rig(const PortConfig& p, std::uint8_t picMask = 0xB8) : port(p), pc(port, picMask), capture(pc, ring, port) {
    pc.nameHandler(capture.handler(), "capture");
  }
  // The ring is cleared before start(), because from then on the handler may push. The setup's
  // trace is thrown away so that a test sees only what its own events cause.
  void configureAndStart() {
    capture.programTimer();
    capture.initUart();
    ring.clear();
    capture.start();
    pc.takeTrace();
  }
  std::vector<std::uint16_t> drain() {
    std::vector<std::uint16_t> out;
    std::uint16_t v = 0;
    while (!ring.pop(v)) out.push_back(v);
    return out;
  }
  PortConfig port;
  IntervalRing ring;
  SimulatedPc pc;
  PcTransitionCapture capture;
};

TEST(PcTransitionCapture, ProgramsTheHardwareInOrderWithInterruptsDisabled) {
  struct Case {
    std::string_view name;
    PortConfig port;
  };
  for (const Case& c : {Case{"COM1", kCom1}, Case{"COM2", kCom2}}) {
    SCOPED_TRACE(c.name);
    Rig rig(c.port);
    const auto reg = [&](unsigned offset) { return hex(c.port.basePort + offset); };
    const std::string vec = hex(c.port.vectorNumber);
    // A set bit in the interrupt controller's mask blocks its line, so starting clears the port's
    // bit and leaves the others: for COM1 on IRQ 4, B8 becomes A8.
    const std::string unmasked = hex(0xB8u & ~unsigned{c.port.picMask});

    rig.capture.programTimer();
    EXPECT_EQ(rig.pc.takeTrace(), (Trace{"cli", "out 43 36 di", "out 40 00 di", "out 40 00 di", "sti"}));
    EXPECT_EQ(rig.pc.timerMode(), 3);
    EXPECT_EQ(rig.pc.timerReload(), 0);  // 65536

    rig.capture.initUart();
    EXPECT_EQ(rig.pc.takeTrace(),
              (Trace{"cli", "out " + reg(3) + " 03 di", "out " + reg(3) + " 83 di", "out " + reg(0) + " 60 di",
                     "out " + reg(1) + " 00 di", "out " + reg(3) + " 03 di", "out " + reg(1) + " 00 di",
                     "out " + reg(4) + " 09 di", "sti"}));
    // The bytes 60 and 00 went to registers 0 and 1 while line control was 83, whose top bit turns
    // those registers into the divisor's low and high byte: 0x0060 is 96.
    EXPECT_EQ(rig.pc.divisor(), 96);
    EXPECT_EQ(rig.pc.lineControl(), 0x03);
    EXPECT_EQ(rig.pc.modemControl(), 0x09);

    // The latch is taken before anything else, with interrupts enabled,
    // low byte first.
    rig.pc.setCount(0x1234);
    rig.capture.start();
    EXPECT_EQ(rig.pc.takeTrace(), (Trace{"out 43 00", "in 40 34", "in 40 12", "cli", "getvec " + vec + " di",
                                         "setvec " + vec + " capture di", "in 21 B8 di", "out 21 " + unmasked + " di",
                                         "out " + reg(1) + " 08 di", "sti"}));
    EXPECT_EQ(rig.capture.referenceLatch(), 0x1234);
    EXPECT_EQ(rig.capture.savedVector(), rig.pc.biosHandler());

    // The UART's interrupts are turned off and the line masked before the vector goes back, so the
    // BIOS handler is not put in place while the capture's interrupt is still enabled.
    rig.capture.stop();
    EXPECT_EQ(rig.pc.takeTrace(), (Trace{"cli", "out " + reg(1) + " 00 di", "in 21 " + unmasked + " di", "out 21 B8 di",
                                         "setvec " + vec + " bios di", "sti"}));
  }
}

TEST(PcTransitionCapture, HandlerSendsEndOfInterruptFirstThenTimesTheTransition) {
  Rig rig(kCom1);
  rig.configureAndStart();
  // The count is changed after start, so the bytes 00 and 80 in the trace, and the latch at the
  // end, can only come from the handler's own reading.
  rig.pc.setCount(0x8000);
  rig.pc.toggleDsr();
  EXPECT_EQ(rig.pc.takeTrace(), (Trace{"int 0C", "out 20 20 di", "in 3FA 00 di", "in 3FE 22 di", "out 43 00 di",
                                       "in 40 00 di", "in 40 80 di", "iret"}));
  EXPECT_EQ(rig.capture.referenceLatch(), 0x8000);
}

TEST(PcTransitionCapture, IntervalIsHalfTheCountDifferenceModulo32768) {
  struct Case {
    std::string_view name;
    std::uint16_t startCount;          // channel 0 when start latches it
    std::vector<std::uint64_t> ticks;  // between successive transitions
    std::vector<std::uint16_t> intervals;
  };
  // In mode 3 the counter falls by two per tick, hence the half. 0x1000 - 0x0F00 is 256 counts,
  // 128 ticks. 0x0010 - 0xFFF0 wraps to 32 counts, 16 ticks. 32768 ticks are 65536 counts, a full
  // turn, which reads as 0, and one tick more reads as 1.
  const Case cases[] = {
      {"0x1000 then 0x0F00", 0x1000, {128}, {128}},
      {"across the reload: 0x0010 then 0xFFF0", 0x0010, {16}, {16}},
      {"32768 ticks apart", 0x4000, {32768}, {0}},
      {"32769 ticks apart", 0x4000, {32769}, {1}},
      {"rising and falling edge each count", 0x0000, {271, 300, 32767}, {271, 300, 32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kCom1);
    // The steps of configureAndStart() written out, because the count has to be set before start()
    // latches it.
    rig.capture.programTimer();
    rig.capture.initUart();
    rig.ring.clear();
    rig.pc.setCount(c.startCount);
    rig.capture.start();
    for (std::uint64_t t : c.ticks) {
      rig.pc.advance(t);
      rig.pc.toggleDsr();
    }
    EXPECT_EQ(rig.drain(), c.intervals);
    // The latch ends at the count of the last transition, so the next interval begins exactly
    // where this one ended.
    EXPECT_EQ(rig.capture.referenceLatch(), rig.pc.count());
  }
}

TEST(PcTransitionCapture, InterruptsFromOtherSourcesPushNothing) {
  // Identification bits other than 000: end of interrupt only, the modem
  // status is not read.
  for (std::uint8_t iir : std::vector<std::uint8_t>{0x01, 0x02, 0x04, 0x06, 0xC4}) {
    SCOPED_TRACE(hex(iir));
    Rig rig(kCom1);
    rig.configureAndStart();
    const std::uint16_t latch = rig.capture.referenceLatch();
    // Time passes before the interrupt, so a handler that wrongly took a new latch would show a
    // different value.
    rig.pc.advance(500);
    rig.pc.raiseOtherInterrupt(iir);
    EXPECT_EQ(rig.pc.takeTrace(), (Trace{"int 0C", "out 20 20 di", "in 3FA " + hex(iir) + " di", "iret"}));
    EXPECT_TRUE(rig.drain().empty());
    EXPECT_EQ(rig.capture.referenceLatch(), latch);
  }
}

TEST(PcTransitionCapture, IdentificationBitsAboveTheLowThreeAreIgnored) {
  // A UART with FIFOs reads C0 for a modem-status interrupt and C1 for none.
  Rig rig(kCom1);
  rig.pc.enableFifos();
  rig.configureAndStart();
  rig.pc.advance(300);
  rig.pc.toggleDsr();
  rig.pc.advance(40);
  rig.pc.raiseOtherInterrupt(0xC1);
  EXPECT_EQ(rig.drain(), (std::vector<std::uint16_t>{300}));
  // Forty ticks after the DSR change the counter has fallen by 80, so the latch still holds the
  // count of that change. The cast keeps the sum right when it passes 65535.
  EXPECT_EQ(rig.capture.referenceLatch(), static_cast<std::uint16_t>(rig.pc.count() + 80));
}

TEST(PcTransitionCapture, ModemStatusWithoutDeltaDsrLeavesTheLatch) {
  Rig rig(kCom2);
  rig.configureAndStart();
  rig.pc.advance(1000);
  rig.pc.toggleCts();
  // Status 11 has the CTS change bit (01) set but not the DSR one (02), so the handler returns
  // without reading the timer.
  EXPECT_EQ(rig.pc.takeTrace(), (Trace{"int 0B", "out 20 20 di", "in 2FA 00 di", "in 2FE 11 di", "iret"}));
  EXPECT_TRUE(rig.drain().empty());
  // The next DSR interval includes the time of the CTS change.
  rig.pc.advance(234);
  rig.pc.toggleDsr();
  EXPECT_EQ(rig.drain(), (std::vector<std::uint16_t>{1234}));
}

TEST(PcTransitionCapture, FullRingDropsTheIntervalButMovesTheLatch) {
  Rig rig(kCom1);
  rig.configureAndStart();
  // push() returns true once the ring is full, so this leaves 8191 sevens in it.
  while (!rig.ring.push(7)) {
  }
  rig.pc.advance(50);
  rig.pc.toggleDsr();
  EXPECT_EQ(rig.ring.size(), 8191);
  EXPECT_EQ(rig.capture.referenceLatch(), rig.pc.count());

  std::uint16_t v = 0;
  // Makes room for one value. The 70 is then stored behind the 8190 remaining sevens; had the
  // latch stayed put at the drop, it would have been 50 + 70 = 120.
  ASSERT_FALSE(rig.ring.pop(v));
  rig.pc.advance(70);
  rig.pc.toggleDsr();
  const std::vector<std::uint16_t> held = rig.drain();
  ASSERT_EQ(held.size(), 8191u);
  EXPECT_EQ(held.back(), 70);  // measured from the dropped transition
}

TEST(PcTransitionCapture, StopRestoresTheVectorAndMasksTheIrq) {
  // With the line open beforehand, the check after stop() shows that the port's bit is set in any
  // case, not put back to its earlier state.
  Rig rig(kCom1, 0x00);  // unmasked before start
  rig.configureAndStart();
  EXPECT_EQ(rig.pc.vector(kCom1.vectorNumber), rig.capture.handler());
  rig.capture.stop();
  EXPECT_EQ(rig.pc.vector(kCom1.vectorNumber), rig.pc.biosHandler());
  EXPECT_EQ(rig.pc.picMask(), kCom1.picMask);
  EXPECT_EQ(rig.pc.interruptEnable(), 0x00);
  EXPECT_TRUE(rig.pc.interruptsEnabled());

  rig.pc.takeTrace();
  rig.pc.advance(100);
  rig.pc.toggleDsr();
  EXPECT_TRUE(rig.pc.takeTrace().empty());
  EXPECT_TRUE(rig.drain().empty());
  // The edge after stop() reaches neither handler: nothing is traced or pushed, and the restored
  // BIOS handler is not called.
  EXPECT_EQ(rig.pc.biosCalls(), 0);
}

}  // namespace

}  // namespace quorvel
