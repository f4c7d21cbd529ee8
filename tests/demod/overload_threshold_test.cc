// Which stage a steady stream of equal intervals overloads first, from the
// start of a run. These are the figures the stages' steps give; the one
// surprise is 31 ticks in mode 3: 527 = 17 x 31, so every interval uses up
// the oldest window entry exactly and the filter never fills.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/packet_mode.h"
#include "demod/demodulator.h"
#include "demod/recorders.h"

namespace quorvel {

namespace {

struct NullLevels {
  void feedLevel(std::uint8_t) {}
};

struct FirstOverload {
  std::string line;  // empty: none
  int atInterval = 0;
};

FirstOverload steadyStream(const DemodTiming& timing, Tick interval) {
  NullLevels levels;
  OverloadRecorder report;
  AtOnce<NullLevels> out{levels, report};
  Demodulator<AtOnce<NullLevels>> demod(out);
  demod.init(timing.delayTicks, timing.windowTicks, timing.halfBitTicks);
  // Far longer than either window takes to fill at these lengths.
  for (int i = 1; i <= 3000; ++i) {
    demod.feed(&interval, 1);
    if (!report.lines.empty()) return {report.lines.front(), i};
  }
  return {};
}

TEST(OverloadThresholds, SteadyIntervalsFromTheStartOfARun) {
  struct Band {
    int mode;
    int lastModem;                   // 1..lastModem: the discriminator, at the 31st interval
    int lastFilter;                  // lastModem+1..lastFilter: the filter; longer: nothing
    std::vector<int> neverOverload;  // exceptions inside the filter band
  };
  const std::vector<Band> bands = {
      {1, 99, 113, {}},
      {2, 29, 35, {}},
      {3, 17, 35, {31}},
  };
  const std::string modem = "Fatal: Modem FIFO overloaded !";
  const std::string filter = "Fatal: Filter FIFO overloaded !";
  for (const Band& band : bands) {
    const DemodTiming timing = deriveTiming(*findPacketMode(band.mode));
    for (int t = 1; t <= band.lastFilter + 40; ++t) {
      SCOPED_TRACE(::testing::Message() << "mode " << band.mode << ", intervals of " << t);
      const FirstOverload first = steadyStream(timing, static_cast<Tick>(t));
      bool never = t > band.lastFilter;
      for (int n : band.neverOverload) never = never || n == t;
      if (t <= band.lastModem) {
        EXPECT_EQ(first.line, modem);
        EXPECT_EQ(first.atInterval, 31);
      } else if (never) {
        EXPECT_EQ(first.line, "");
      } else {
        EXPECT_EQ(first.line, filter);
      }
    }
  }
}

}  // namespace

}  // namespace quorvel
