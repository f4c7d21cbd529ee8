/*
 * Checks a sliding window of level pieces against expected contents, oldest piece first, and
 * against the high time the filter reports for it. A window starts wholly low, and each push adds
 * a piece at the new end while the same number of ticks leaves at the old end. Fixed tables cover
 * ordinary pushes and edge cases, a run of short pushes forces the overload restart, and a seeded
 * random stream checks that the sums hold throughout.
 */
#include "demod/boxcar_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "demod/recorders.h"

namespace quorvel {

namespace {

using Piece = std::pair<Tick, std::uint8_t>;  // duration, level

struct Filter {
  OverloadRecorder report;
  // Built from the recorder above, so that member has to stay declared first.
  BoxcarFilter<> stage{report};

  explicit Filter(Tick window) { stage.init(window); }

  std::vector<Piece> pieces() const {
    std::vector<Piece> out;
    stage.forEachPiece([&out](Tick duration, std::uint8_t level) { out.emplace_back(duration, level); });
    return out;
  }
};

TEST(BoxcarFilter, WorkedExampleWithWindow1053) {
  struct Row {
    std::uint8_t level;
    Tick duration;
    std::vector<Piece> window;
    Tick highSum;
  };
  const std::vector<Row> rows = {
      {1, 300, {{753, 0}, {300, 1}}, 300},
      {1, 197, {{556, 0}, {300, 1}, {197, 1}}, 497},
      {0, 400, {{156, 0}, {300, 1}, {197, 1}, {400, 0}}, 497},
      {1, 97, {{59, 0}, {300, 1}, {197, 1}, {400, 0}, {97, 1}}, 594},
      {1, 497, {{59, 1}, {400, 0}, {97, 1}, {497, 1}}, 653},
      {0, 2000, {{1053, 0}}, 0},
  };
  // One filter serves all the rows, so each row starts from the window the previous one left and
  // their order matters. In the 497-tick push, 59 low ticks, the 300 high ones and 138 of the next
  // 197 leave, so the high time goes 594 + 497 - 438 = 653.
  Filter f(1053);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "push (" << int{row.level} << ", " << row.duration << ")");
    f.stage.push(row.level, row.duration);
    EXPECT_EQ(f.pieces(), row.window);
    EXPECT_EQ(f.stage.highTime(), row.highSum);
  }
  EXPECT_TRUE(f.report.lines.empty());
}

TEST(BoxcarFilter, PushEdgeCases) {
  struct Case {
    std::string_view name;
    std::vector<Piece> pushes;  // (duration, level), in order
    std::vector<Piece> window;
    Tick highSum;
  };
  const std::vector<Case> cases = {
      {"a push as long as the window replaces it", {{300, 0}, {1053, 1}}, {{1053, 1}}, 1053},
      {"a longer push keeps one piece of the window length", {{300, 1}, {5000, 0}}, {{1053, 0}}, 0},
      {"a push equal to the oldest piece removes only that one",
       {{300, 1}, {753, 0}, {300, 1}},
       {{753, 0}, {300, 1}},
       300},
      // The filter keeps no level of its own for a piece, only the high
      // time it adds: an empty one reads as low, whatever it was pushed at.
      {"an empty piece holds a slot until the old end reaches it",
       {{100, 1}, {0, 1}, {200, 0}},
       {{753, 0}, {100, 1}, {0, 0}, {200, 0}},
       100},
      {"the old end removes an empty piece without changing the sum",
       {{100, 1}, {0, 1}, {200, 0}, {1053, 1}},
       {{1053, 1}},
       1053},
      {"any level other than 0 counts as 1", {{100, 7}, {50, 255}}, {{903, 0}, {100, 1}, {50, 1}}, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filter f(1053);
    // A Piece holds the duration first, while push takes the level first.
    for (const auto& [duration, level] : c.pushes) f.stage.push(level, duration);
    EXPECT_EQ(f.pieces(), c.window);
    EXPECT_EQ(f.stage.highTime(), c.highSum);
  }
}

TEST(BoxcarFilter, OverloadAtThe64thPieceRestartsTheWindow) {
  Filter f(1053);
  // These total 310 ticks, too few to use up the initial low piece, so with it 63 pieces are held.
  for (int i = 1; i <= 62; ++i) f.stage.push(1, 5);
  EXPECT_TRUE(f.report.lines.empty());
  EXPECT_EQ(f.stage.highTime(), 310);
  f.stage.push(1, 5);
  EXPECT_EQ(f.report.lines, (std::vector<std::string>{"Fatal: Filter FIFO overloaded !"}));
  // The fresh filter took the piece as its first: all the older high time is gone.
  EXPECT_EQ(f.pieces(), (std::vector<Piece>{{1048, 0}, {5, 1}}));
  EXPECT_EQ(f.stage.highTime(), 5);
}

TEST(BoxcarFilter, AnyPushStreamKeepsTheWindowExact) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> kind(0, 199);
  std::uniform_int_distribution<int> shortTicks(0, 12);
  std::uniform_int_distribution<int> anyTicks(0, 65535);
  std::uniform_int_distribution<int> level(0, 2);
  for (Tick window : {Tick{1053}, Tick{3410}}) {
    SCOPED_TRACE(window);
    Filter f(window);
    for (int i = 0; i < 20000; ++i) {
      // About one push in 200 may be long; the others last at most 12 ticks. After a restart, 63
      // short ones cover at most 756 ticks, less than either window, so the pieces run out first.
      const auto d = static_cast<Tick>(kind(random) != 0 ? shortTicks(random) : anyTicks(random));
      f.stage.push(static_cast<std::uint8_t>(level(random)), d);
      unsigned total = 0;
      unsigned high = 0;
      for (const auto& [duration, lvl] : f.pieces()) {
        total += duration;
        if (lvl != 0) high += duration;
      }
      // Holds across restarts too, because a fresh window is already full of low time.
      ASSERT_EQ(total, window);
      ASSERT_EQ(high, f.stage.highTime());
    }
    // Shows that the stream did reach the overload path.
    EXPECT_FALSE(f.report.lines.empty());
  }
}

}  // namespace

}  // namespace quorvel
