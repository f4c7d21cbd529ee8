/*
 * Replays hand-made prints of up to three chains through a ChainMerger into an in-memory log, then
 * checks the merged text and the counters. Each table row goes through merge, which finishes the
 * merger before reading anything back, so a frame still held by then is settled too.
 */
#include "decode/chain_merger.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/fakes.h"

namespace {

// Integer division: 1193350 / 1200 gives 994, the fraction dropped.
constexpr std::int64_t kBit = 1193350 / 1200;  // ticks per bit at 1200 baud

// What chain `chain` prints for a frame at `ticks`: the stamp, the header
// and, for a bad frame, the failure line.
struct Print {
  std::size_t chain;
  std::int64_t ticks;
  std::string text;
  bool bad;
};

struct Result {
  std::string log;
  RunCounters counters;
};

// The merger is static, so one object serves every row and init has to clear what the row before
// left in it.
Result merge(const std::vector<Print>& prints, std::uint8_t logBadFrames) {
  MemoryLogFiles files;
  FixedClock clock;
  LogStream log(files, clock);
  EXPECT_TRUE(log.open("con"));
  static ChainMerger merger;
  merger.init(log, logBadFrames, 1200);
  for (const Print& p : prints) {
    std::string group = "00:00:00 => " + p.text + "\r\n";
    if (p.bad) group += "^^^ CRC failed !!!\r\n";
    merger.chainFiles(p.chain).console()->write(group.data(), group.size());
    merger.collect(p.chain, p.ticks);
  }
  merger.finish();
  // Fixed numbers, not derived from the prints: chain 0 leaves 5 - 1 - 1 = 3 buffers unprinted,
  // chain 1 leaves 2 - 1 - 0 = 1.
  const RunCounters chains[3] = {{5, 1, 1}, {2, 1, 0}, {0, 0, 0}};
  return {files.consoleFile.text, merger.counters(chains)};
}

TEST(ChainMerger, PrintsEachFrameOnceAndDropsTheFailedCopiesOfAFrameReceivedIntact) {
  struct Case {
    std::string_view name;
    std::vector<Print> prints;
    std::uint8_t logBadFrames;
    std::string log;
    std::int32_t good, crcErrors;
  };
  // Copies up to 3 bits apart (2982 ticks) are one frame, in whichever order they come; 100 bits
  // apart (99400 ticks) they are two.
  const Case kCases[] = {
      {"the same frame from three chains at once", {{0, 1000, "A", false}, {1, 1000 + kBit, "A", false},
        {2, 1000 - kBit, "A", false}}, 0, "00:00:00 => A\r\n", 1, 0},
      {"the same frame again a minute later is a new frame",
       {{0, 1000, "A", false}, {1, 1000 + 60 * 1193350, "A", false}}, 0,
       "00:00:00 => A\r\n00:00:00 => A\r\n", 2, 0},
      {"a failed copy before the intact one", {{0, 1000, "A?", true}, {1, 1000 + 2 * kBit, "A", false}},
       1, "00:00:00 => A\r\n", 1, 0},
      {"a failed copy after the intact one", {{0, 1000, "A", false}, {2, 1000 + 3 * kBit, "A!", true}},
       1, "00:00:00 => A\r\n", 1, 0},
      {"a bad frame nobody got intact, printed with -b",
       {{0, 1000, "B?", true}, {1, 1000 + 100 * kBit, "C", false}}, 1,
       "00:00:00 => B?\r\n^^^ CRC failed !!!\r\n00:00:00 => C\r\n", 1, 1},
      {"the same bad frame from two chains, counted once, not printed without -b",
       {{0, 1000, "B?", true}, {1, 1000, "B?", true}}, 0, "", 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = merge(c.prints, c.logBadFrames);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.counters.good, c.good);
    EXPECT_EQ(r.counters.crcErrors, c.crcErrors);
    // Total adds the most buffers one chain dropped unprinted (chain 0: 3).
    EXPECT_EQ(r.counters.total, c.good + c.crcErrors + 3);
  }
}

}  // namespace
