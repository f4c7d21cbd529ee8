// The demodulator on a clean continuous-phase FSK signal: one decision per
// bit equal to the line level, and the sampling clock's lock.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "core/packet_mode.h"
#include "demod/demodulator.h"
#include "demod/recorders.h"
#include "signal/afsk_signal.h"
#include "signal/hdlc_encoder.h"

namespace quorvel {

namespace {

// Line levels of n flags, random bytes (bit-stuffed) and two flags, as a
// sender puts them on the air.
std::vector<std::uint8_t> flagsThenData(int flags, int dataBytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(dataBytes));
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  HdlcBitWriter writer;
  writer.flags(static_cast<std::size_t>(flags));
  writer.stuffedBytes(data);
  writer.flags(2);
  return nrziLevels(writer.bits());
}

struct LockObserver;
using LockDemodulator = Demodulator<AtOnce<LockObserver>>;

// Records the decisions and, at every correction, its error e: the value of
// the odd sample (the filter's high time, less the threshold, at the sample
// that hands a decision out), signed by the direction of the change of
// decision that follows it.
struct LockObserver {
  const LockDemodulator* demod = nullptr;
  std::vector<std::uint8_t> decisions;
  struct Correction {
    std::size_t decision;
    int e;
  };
  std::vector<Correction> corrections;
  int previousOddValue = 0;

  void feedLevel(std::uint8_t level) {
    if (!decisions.empty() && level != decisions.back()) {
      corrections.push_back({decisions.size(), level == 0 ? previousOddValue : -previousOddValue});
    }
    decisions.push_back(level);
    previousOddValue = demod->lastValue();
  }
};

struct DemodRun {
  std::vector<std::uint8_t> levels;
  LockObserver observer;
  int overloads = 0;
};

void demodulate(int mode, const AfskOptions& options, DemodRun& run) {
  const DemodTiming timing = deriveTiming(*findPacketMode(mode));
  OverloadRecorder report;
  AtOnce<LockObserver> out{run.observer, report};
  LockDemodulator demod(out);
  run.observer.demod = &demod;
  demod.init(timing.delayTicks, timing.windowTicks, timing.halfBitTicks);
  const std::vector<Tick> intervals = afskIntervals(*afskTonesForMode(mode), {run.levels}, options, {});
  demod.feed(intervals.data(), intervals.size());
  run.overloads = static_cast<int>(report.lines.size());
}

// The lag (decisions come about a bit late, behind the filter) at which
// the decisions equal the line levels from bit `from` to bit `to`, in the
// mode's polarity: the upper tone gives the high level in mode 2.
std::optional<std::size_t> matchingLag(int mode, const DemodRun& run, std::size_t from, std::size_t to) {
  const std::uint8_t flip = mode == 2 ? 1 : 0;
  for (std::size_t lag = 0; lag <= 4; ++lag) {
    if (to + lag > run.observer.decisions.size()) break;
    bool all = true;
    for (std::size_t i = from; i < to && all; ++i) {
      all = run.observer.decisions[i + lag] == (run.levels[i] ^ flip);
    }
    if (all) return lag;
  }
  return std::nullopt;
}

constexpr int kPreambleFlags = 24;

TEST(CleanSignal, OneDecisionPerBitEqualToTheLineLevel) {
  // From any start of the signal within a bit: every decision from the end
  // of the preamble to the trailing flags is right, with one lag throughout,
  // so none is doubled or missing. (Off the nominal rate the first bits
  // after a long run of flags can still be wrong now and then; the frame
  // round trips test the bit-rate tolerance.)
  for (int mode = 1; mode <= 3; ++mode) {
    for (int eighth = 0; eighth < 8; ++eighth) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", start " << eighth << "/8 bit");
      DemodRun run;
      run.levels = flagsThenData(kPreambleFlags, 60, static_cast<unsigned>(mode * 100 + eighth));
      AfskOptions options;
      options.leadInSeconds = eighth / 8.0 / afskTonesForMode(mode)->baud;
      options.startPhaseCycles = eighth * 0.37;
      demodulate(mode, options, run);
      const std::size_t dataEnd = run.levels.size() - 12;
      EXPECT_TRUE(matchingLag(mode, run, kPreambleFlags * 8, dataEnd).has_value());
      EXPECT_EQ(run.overloads, 0);
    }
  }
}

TEST(CleanSignal, LockWithinTheFlagPreambleFromAnyStartPhase) {
  // From any start within a bit and any tone phase, the decisions are right
  // and the corrections stay small after a number of flags: |e| below 50 after 17 flags in mode 1 and
  // 12 in mode 3. In mode 2 the error keeps swinging between about -40 and
  // +60 through a long run of flags, so its bound after 12 flags is 75.
  struct Bound {
    int mode;
    int afterFlags;
    int limit;
  };
  for (const Bound& bound : {Bound{1, 17, 50}, Bound{2, 12, 75}, Bound{3, 12, 50}}) {
    for (int step = 0; step < 16; ++step) {
      for (double tonePhase : {0.0, 0.25, 0.6}) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << bound.mode << ", start " << step << "/16 bit, tone phase " << tonePhase);
        DemodRun run;
        run.levels = flagsThenData(kPreambleFlags, 0, 1);
        AfskOptions options;
        options.leadInSeconds = step / 16.0 / afskTonesForMode(bound.mode)->baud;
        options.startPhaseCycles = tonePhase;
        demodulate(bound.mode, options, run);
        // Decisions come one or two bits late: count bits, not decisions.
        const std::size_t from = static_cast<std::size_t>(bound.afterFlags) * 8;
        const auto lag = matchingLag(bound.mode, run, from, kPreambleFlags * 8);
        ASSERT_TRUE(lag.has_value());
        for (const auto& c : run.observer.corrections) {
          if (c.decision >= from + *lag && c.decision < kPreambleFlags * 8 + *lag) {
            EXPECT_LT(std::abs(c.e), bound.limit) << "at decision " << c.decision;
          }
        }
      }
    }
  }
}

TEST(CleanSignal, StandingErrorFollowsTheBitRateError) {
  // The loop corrects the phase only: a signal off the nominal rate is
  // followed by a standing error whose sign tells which way.
  for (int mode = 1; mode <= 3; ++mode) {
    for (double error : {1.0, -1.0}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << error << "%");
      DemodRun run;
      run.levels = flagsThenData(kPreambleFlags, 200, 3);
      AfskOptions options;
      options.bitRateErrorPercent = error;
      demodulate(mode, options, run);
      long sum = 0;
      long count = 0;
      for (const auto& c : run.observer.corrections) {
        if (c.decision > kPreambleFlags * 8 + 16) {
          sum += c.e;
          ++count;
        }
      }
      ASSERT_GT(count, 100);
      const double mean = static_cast<double>(sum) / static_cast<double>(count);
      // Slower than nominal (negative error): positive e.
      if (error < 0) {
        EXPECT_GT(mean, 0);
      } else {
        EXPECT_LT(mean, 0);
      }
    }
  }
}

}  // namespace

}  // namespace quorvel
