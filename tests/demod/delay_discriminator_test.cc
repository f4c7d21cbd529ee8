#include "demod/delay_discriminator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

#include "demod/recorders.h"

namespace quorvel {

namespace {

struct Discriminator {
  SegmentRecorder out;
  OverloadRecorder report;
  DelayDiscriminator<SegmentRecorder> stage{out, report};

  explicit Discriminator(Tick delay) { stage.init(delay); }

  // The Segments of one call.
  std::vector<Segment> feed(Tick interval) {
    out.segments.clear();
    stage.feedInterval(interval);
    return out.segments;
  }

  // The window's entries, oldest first.
  std::vector<Tick> window() const {
    std::vector<Tick> entries;
    for (std::uint16_t i = stage.readIndex(); i != stage.writeIndex(); i = static_cast<std::uint16_t>((i + 1) & 0x1F)) {
      entries.push_back(stage.duration(i));
    }
    return entries;
  }
};

TEST(DelayDiscriminator, WorkedExampleInMode3) {
  struct Row {
    Tick interval;
    std::vector<Segment> segments;
    std::vector<Tick> window;
  };
  const std::vector<Row> rows = {
      {200, {{1, 200}}, {327, 200}},
      {300, {{0, 300}}, {27, 200, 300}},
      {27, {{1, 27}}, {200, 300, 27}},  // uses the oldest entry up exactly
      {600, {{1, 200}, {0, 300}, {1, 27}, {0, 73}}, {527}},
  };
  Discriminator d(527);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.interval);
    EXPECT_EQ(d.feed(row.interval), row.segments);
    EXPECT_EQ(d.window(), row.window);
    EXPECT_EQ(d.stage.entryCount(), row.window.size());
  }
  EXPECT_TRUE(d.report.lines.empty());
}

TEST(DelayDiscriminator, FirstIntervalsAfterInit) {
  struct Case {
    std::string_view name;
    std::vector<Tick> before;  // intervals fed first
    Tick interval;
    std::vector<Segment> segments;
    std::vector<Tick> window;
  };
  const std::vector<Case> cases = {
      {"short interval starts at level 1", {}, 100, {{1, 100}}, {427, 100}},
      {"longer than the delay ends at level 0", {}, 600, {{1, 527}, {0, 73}}, {527}},
      {"equal to the delay restores the initial window", {}, 527, {{1, 527}}, {527}},
      {"zero interval emits nothing", {}, 0, {}, {527, 0}},
      {"two transitions at one instant cancel", {0}, 100, {{0, 100}}, {427, 0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Discriminator d(527);
    for (Tick t : c.before) d.feed(t);
    EXPECT_EQ(d.feed(c.interval), c.segments);
    EXPECT_EQ(d.window(), c.window);
    EXPECT_EQ(d.stage.entryCount(), c.window.size());
  }
}

TEST(DelayDiscriminator, SteadyToneGivesTheSameSegmentsForEveryInterval) {
  struct Case {
    Tick delay;
    Tick interval;
    std::vector<Segment> steady;
  };
  const std::vector<Case> cases = {
      {527, 497, {{0, 30}, {1, 467}}}, {527, 271, {{0, 256}, {1, 15}}}, {877, 459, {{0, 418}, {1, 41}}},
      {877, 284, {{0, 25}, {1, 259}}}, {2983, 994, {{0, 1}, {1, 993}}}, {2983, 746, {{0, 745}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "delay " << c.delay << " interval " << c.interval);
    Discriminator d(c.delay);
    EXPECT_EQ(d.feed(c.interval), (std::vector<Segment>{{1, c.interval}}));
    // The window fills within delay / interval + 1 intervals; well past it,
    // every interval gives the same pair.
    for (int i = 0; i < 20; ++i) d.feed(c.interval);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.feed(c.interval), c.steady);
  }
}

TEST(DelayDiscriminator, OverloadAtThe31stShortIntervalRestartsTheWindow) {
  Discriminator d(527);
  for (int i = 1; i <= 30; ++i) d.feed(10);
  EXPECT_TRUE(d.report.lines.empty());
  // The 31st interval is the window's 32nd entry: the line, then the fresh
  // window takes the interval as its first, as after init.
  EXPECT_EQ(d.feed(10), (std::vector<Segment>{{1, 10}}));
  EXPECT_EQ(d.report.lines, (std::vector<std::string>{"Fatal: Modem FIFO overloaded !"}));
  EXPECT_EQ(d.window(), (std::vector<Tick>{517, 10}));
  EXPECT_EQ(d.stage.entryCount(), 2);
}

TEST(DelayDiscriminator, AnyIntervalStreamKeepsTheWindowExact) {
  // Random intervals, many of them short enough to overload: every call
  // hands on exactly its interval, levels alternate within a call, and the
  // window always covers exactly the delay with a count that matches it.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> shortOrLong(0, 199);
  std::uniform_int_distribution<int> shortTicks(0, 40);
  std::uniform_int_distribution<int> anyTicks(0, 65535);
  for (Tick delay : {Tick{527}, Tick{877}, Tick{2983}}) {
    SCOPED_TRACE(delay);
    Discriminator d(delay);
    for (int i = 0; i < 20000; ++i) {
      const auto interval = static_cast<Tick>(shortOrLong(random) != 0 ? shortTicks(random) : anyTicks(random));
      const std::vector<Segment> segments = d.feed(interval);
      unsigned sum = 0;
      for (std::size_t k = 0; k < segments.size(); ++k) {
        sum += segments[k].duration;
        if (k > 0) {
          ASSERT_NE(segments[k].level, segments[k - 1].level);
        }
      }
      ASSERT_EQ(sum, interval);
      const std::vector<Tick> window = d.window();
      ASSERT_EQ(std::accumulate(window.begin(), window.end(), 0u), delay);
      ASSERT_EQ(d.stage.entryCount(), window.size());
      ASSERT_GE(window.size(), 1u);
    }
    EXPECT_FALSE(d.report.lines.empty());
  }
}

}  // namespace

}  // namespace quorvel
