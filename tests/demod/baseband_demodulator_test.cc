#include "demod/baseband_demodulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "core/packet_mode.h"

namespace quorvel {
namespace {

struct Decisions {
  std::vector<std::uint8_t> levels;
  std::vector<std::uint32_t> ends;
  bool feedLevel(std::uint8_t level, std::uint32_t intervalEnd) {
    levels.push_back(level);
    ends.push_back(intervalEnd);
    return false;
  }
  bool nearlyFull() const { return false; }
};

// The intervals a comparator gives for line levels at `bitTicks` a bit:
// the rounded absolute times of the changes, differenced.
std::vector<Tick> intervalsOf(const std::vector<std::uint8_t>& levels, double bitTicks, double startTicks) {
  std::vector<Tick> out;
  std::int64_t last = 0;
  for (std::size_t k = 1; k < levels.size(); ++k) {
    if (levels[k] == levels[k - 1]) continue;
    const auto at = static_cast<std::int64_t>(std::llround(startTicks + static_cast<double>(k) * bitTicks));
    out.push_back(static_cast<Tick>(at - last));
    last = at;
  }
  return out;
}

// The decisions match the line levels sent, either polarity, from a few
// dozen bits on, whatever the phase of the first change, and with the
// sender's clock off when the bit length follows it.
TEST(BasebandDemodulator, FollowsTheLineAndTheSendersClock) {
  struct Case {
    std::string_view name;
    double clockError;  // the sender's bit length off by this fraction
    double startTicks;  // where the first bit begins
    bool followDrift;
    bool inverted;
  };
  const Case kCases[] = {
      {"on time", 0.0, 1000.0, false, false},
      {"inverted, another phase", 0.0, 1061.7, false, true},
      {"a slow clock, followed", 0.004, 1030.2, true, false},
      {"a fast clock, followed", -0.004, 1090.9, true, true},
      {"a clock 300 ppm off, not followed", 0.0003, 1010.0, false, false},
  };
  const DemodTiming timing = deriveTiming(kG3ruhMode);
  const double bitTicks = static_cast<double>(timing.basebandBitFine) / 256.0;
  std::mt19937 random(4);
  std::vector<std::uint8_t> line(4000);
  for (auto& level : line) level = static_cast<std::uint8_t>(random() & 1U);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Decisions out;
    BasebandDemodulator<Decisions> demod(out);
    demod.init(timing.basebandBitFine, 0, c.followDrift);
    const std::vector<Tick> intervals = intervalsOf(line, bitTicks * (1.0 + c.clockError), c.startTicks);
    ASSERT_EQ(demod.feed(intervals.data(), intervals.size()), intervals.size());
    // The decisions' levels change where the line's do: compare the
    // changes, which neither polarity nor the start moves.
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> got;
    for (std::size_t k = 1; k < line.size(); ++k) sent.push_back(line[k] != line[k - 1] ? 1 : 0);
    for (std::size_t k = 1; k < out.levels.size(); ++k) got.push_back(out.levels[k] != out.levels[k - 1] ? 1 : 0);
    ASSERT_GT(got.size(), 3500u);
    // The decisions line up with the bits sent at one offset (the start's
    // whole bits), every one of them from the 200th on.
    bool found = false;
    for (int d = -40; d <= 40 && !found; ++d) {
      bool same = true;
      for (std::size_t k = 200; k < 3400 && same; ++k) {
        const auto at = static_cast<std::ptrdiff_t>(k) + d;
        same = at >= 0 && static_cast<std::size_t>(at) < sent.size() && got[k] == sent[static_cast<std::size_t>(at)];
      }
      found = same;
    }
    EXPECT_TRUE(found);
    // The bit's length the loop ends with: the sender's when it follows
    // it, within a tenth of the error, else the nominal one.
    const double sentBit = static_cast<double>(timing.basebandBitFine) * (1.0 + (c.followDrift ? c.clockError : 0.0));
    EXPECT_NEAR(static_cast<double>(demod.bitLength()), sentBit,
                0.1 * std::fabs(c.clockError) * static_cast<double>(timing.basebandBitFine) + 1.0);
  }
}

// A line that stays put for the longest interval makes only so many
// decisions (the decision queue's room per interval), and the next change
// starts the clock afresh.
TEST(BasebandDemodulator, ALongQuietLineMakesBoundedDecisions) {
  const DemodTiming timing = deriveTiming(kG3ruhMode);
  Decisions out;
  BasebandDemodulator<Decisions> demod(out);
  demod.init(timing.basebandBitFine);
  const Tick intervals[] = {32767, 32767, 124, 124};
  demod.feed(intervals, 1);
  EXPECT_EQ(out.levels.size(), BasebandDemodulator<Decisions>::kMostDecisions);
  demod.feed(intervals + 1, 3);
  EXPECT_EQ(out.levels.size(), 2 * BasebandDemodulator<Decisions>::kMostDecisions + 2);
  // Every decision carries the end of the interval that made it.
  EXPECT_EQ(out.ends.front(), 32767u);
  EXPECT_EQ(out.ends.back(), 2u * 32767 + 124 + 124);
}

}  // namespace
}  // namespace quorvel
