// Generated frames through the whole road of the PC: the comparator's
// transitions on DSR, the interrupt handler timing them with channel 0, the
// ring, the receiver and the log.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/interval_ring.h"
#include "capture/pc_transition_capture.h"
#include "core/overload_report.h"
#include "core/packet_mode.h"
#include "log/log_stream.h"
#include "output/frame_monitor.h"
#include "receive/pipeline.h"
#include "signal/afsk_signal.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"
#include "signal/monitor_text.h"
#include "support/fakes.h"
#include "support/simulated_pc.h"

namespace quorvel {

namespace {

// Only counts the reports; the test expects none, since it empties the ring after each transition.
class CountingOverloads : public OverloadReport {
 public:
  int lines = 0;
  void overload(std::string_view) override { ++lines; }
};

TEST(PcCaptureReceiver, GeneratedFramesReachTheLogThroughTheSimulatedPc) {
  const char* texts[] = {"N0CALL>APRS,WIDE1-1,WIDE2-2:!4903.50N/07201.75W-Test",
                         "DL1ABC-7>CQ:hello from the simulated PC", "K2XYZ>BEACON,RELAY*:0123456789"};
  std::vector<std::vector<std::uint8_t>> frames;
  for (const char* t : texts) frames.push_back(withFcs(parseFrameText(t).bytes));

  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // All three frames go into one run of levels, so the receiver also has to separate frames that
    // follow each other without silence.
    const std::vector<std::uint8_t> levels = nrziLevels(encodeHdlc(frames, {.preambleFlags = 16}));
    AfskOptions options;
    options.leadInSeconds = 0.2;
    const std::vector<double> transitions = AfskSignal(*afskTonesForMode(mode), {levels}, options).transitionTicks();

    MemoryLogFiles files;
    FixedClock clock;
    LogStream log(files, clock);
    ASSERT_TRUE(log.open("con"));
    CountingOverloads overloads;
    // Static, so one ring serves all three modes; the clear() before start() removes whatever an
    // earlier mode left in it.
    static IntervalRing ring;
    FrameMonitor monitor(log);
    Pipeline pipeline(monitor, overloads);
    pipeline.init(deriveTiming(*findPacketMode(mode)), 0);

    SimulatedPc pc(kCom1);
    PcTransitionCapture capture(pc, ring, kCom1);
    capture.programTimer();
    capture.initUart();
    ring.clear();
    // Set before start(), which latches the count as the reference for the first interval.
    pc.setCount(0x2468);
    capture.start();
    std::int64_t at = 0;
    for (double t : transitions) {
      // Rounds the absolute time and then takes the difference, so rounding errors do not add up:
      // transitions at 100.4 and 200.8 advance the PC by 100 and then 101 ticks.
      const std::int64_t next = std::llround(t);
      pc.advance(static_cast<std::uint64_t>(next - at));
      at = next;
      pc.toggleDsr();
      std::uint16_t interval = 0;
      while (!ring.pop(interval)) pipeline.feed(interval);
    }
    capture.stop();

    std::string expected;
    // The time has to be the one FixedClock gives the log. The text is compared as a whole, so a
    // missing, extra or reordered line fails too.
    for (const auto& f : frames) expected += monitorText(f, "14:03:27");
    EXPECT_EQ(files.consoleFile.text, expected);
    // One per text above: total equal to good means that no further frame was counted with a bad
    // check.
    EXPECT_EQ(pipeline.counters().total, 3);
    EXPECT_EQ(pipeline.counters().good, 3);
    EXPECT_EQ(overloads.lines, 0);
  }
}

}  // namespace

}  // namespace quorvel
