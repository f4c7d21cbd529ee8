/*
 * Drives ConsoleFloods with a clock that is set by hand and collects the lines it lets through. Of
 * a run of like lines the first kShownLines go out and the rest are held, until one line gives
 * their number and the text of the last of them. One test ends the run with a quiet spell, the
 * other keeps it going long enough for a count in between and ends it with finish().
 */
#include "log/console_floods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// Shared by the tests, so each sets it before it makes its ConsoleFloods.
std::int64_t gNow = 0;
std::int64_t fakeNow() { return gNow; }

struct Lines final : ConsoleLines {
  std::vector<std::string> lines;
  void line(std::string_view text) override { lines.emplace_back(text); }
};

TEST(ConsoleFloods, AFloodIsOneLineWithItsCountAndOtherLinesGoOut) {
  gNow = 1000;
  Lines out;
  ConsoleFloods floods(out, "prog", fakeNow);
  floods.line("prog: already named");
  floods.line("KISS server listening on 127.0.0.1:8001");
  // 1000 connections within a second each of the last: one episode.
  for (int i = 0; i < 1000; ++i) {
    // The port differs from line to line, yet they count as one kind: 1000 lines less the 10 shown
    // leave the 990 expected below.
    floods.line("KISS client 127.0.0.1:" + std::to_string(40000 + i) + " connected");
    gNow += 5;
  }
  // This line does not end the run either: the count of 990 comes only after the quiet spell.
  floods.line("prog: an error");  // another kind: never held back
  ASSERT_EQ(out.lines.size(), 2u + ConsoleFloods::kShownLines + 1);
  EXPECT_EQ(out.lines[0], "prog: already named");
  EXPECT_EQ(out.lines[1], "prog: KISS server listening on 127.0.0.1:8001");
  EXPECT_EQ(out.lines[2], "prog: KISS client 127.0.0.1:40000 connected");
  EXPECT_EQ(out.lines.back(), "prog: an error");
  // After a quiet second the count, then the new episode's first line.
  gNow += ConsoleFloods::kQuietMs;
  floods.line("KISS client 127.0.0.1:50000 connected");
  ASSERT_EQ(out.lines.size(), 2u + ConsoleFloods::kShownLines + 3);
  EXPECT_EQ(out.lines[out.lines.size() - 2],
            "prog: 990 more lines like this one left out: KISS client 127.0.0.1:40999 connected");
  EXPECT_EQ(out.lines.back(), "prog: KISS client 127.0.0.1:50000 connected");
  floods.finish();  // nothing held
  EXPECT_EQ(out.lines.size(), 2u + ConsoleFloods::kShownLines + 3);
}

TEST(ConsoleFloods, ALongFloodIsCountedEveryTenSecondsAndAtTheEnd) {
  gNow = 0;
  Lines out;
  ConsoleFloods floods(out, "prog", fakeNow);
  for (int i = 0; i < 30000; ++i) {  // 15 s of one line every 0.5 ms
    floods.line("Fatal: Modem FIFO overloaded !");
    if (i % 2 == 1) ++gNow;
  }
  floods.finish();
  // Each line is accounted for once: 10 shown, 19999 in the first count and 9991 in the last make
  // 30000.
  ASSERT_EQ(out.lines.size(), ConsoleFloods::kShownLines + 2u);
  EXPECT_EQ(out.lines[ConsoleFloods::kShownLines],
            "prog: 19999 more lines like this one left out: Fatal: Modem FIFO overloaded !");
  EXPECT_EQ(out.lines.back(), "prog: 9991 more lines like this one left out: Fatal: Modem FIFO overloaded !");
}

}  // namespace
}  // namespace quorvel
