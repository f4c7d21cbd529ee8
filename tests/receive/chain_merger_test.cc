/*
 * Plays scripted findings of three receiver chains into one merger and checks what comes out and
 * how it is counted. Each step first updates the chain's last flag time, which the merger can read
 * back through the Flags interface, and then hands over a frame, a dropped buffer or just the
 * passing of time. A final finish call settles what is still held, and only then are the counters
 * taken. Times are in ticks, and a frame's start follows from its closing flag and its length.
 */
#include "receive/chain_merger.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

// Integer division: 1193350 / 1200 gives 994 ticks, and a byte is 7952.
constexpr std::int64_t kBit = 1193350 / 1200;  // ticks per bit at 1200 baud
constexpr std::int64_t kByte = 8 * kBit;

// What chain `chain` found at `ticks`: a frame whose closing flag came
// then, or only a flag (no text), or a long buffer dropped void. A frame's
// bytes are its text padded to `bytes` (a frame of 20 bytes takes 160 bits).
struct Heard {
  std::uint8_t chain;
  std::int64_t ticks;
  std::string_view text;
  bool fcsOk = false;
  std::size_t bytes = 20;
  bool dropped = false;
};

// What reached the sink, in order: "text " for an intact frame, "text? " for
// a failed one.
class Recorder final : public FrameSink {
 public:
  void frameReceived(const Frame& frame) override {
    // Cutting at the first '.' takes the padding off again, so a case's text must not contain a
    // dot itself.
    const std::string bytes(frame.bytes.begin(), frame.bytes.end());
    log += bytes.substr(0, bytes.find('.')) + (frame.fcsOk ? " " : "? ");
  }
  std::string log;
};

struct Result {
  std::string log;
  RunCounters counters;
};

// Starts at zero for each run, so a chain that never reports looks as if its last flag came at
// tick 0.
struct Flags final : ChainMerger::Flags {
  std::int64_t last[3] = {0, 0, 0};
  std::int64_t lastFlagTicks(std::size_t chain) const override { return last[chain]; }
};

// Entries are played in list order, not sorted by ticks: the first case delivers t, t + 994 and
// then t - 994.
Result merge(const std::vector<Heard>& heard, std::uint8_t logBadFrames) {
  Recorder out;
  Flags flags;
  // One merger serves all cases, so init has to clear everything the previous case left behind.
  static ChainMerger merger;
  merger.init(out, logBadFrames, 1200, flags, 3);
  for (const Heard& h : heard) {
    // Set before the merger is called, so that it already sees this chain as having reached
    // h.ticks.
    flags.last[h.chain] = h.ticks;
    if (h.text.empty()) {
      merger.advance(h.ticks);
      continue;
    }
    // The frame only points at this string, which therefore has to live until the call below
    // returns.
    std::string bytes(h.text);
    bytes.resize(h.bytes, '.');
    Frame frame;
    frame.bytes = {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    frame.fcsOk = h.fcsOk;
    frame.ticks = h.ticks;
    frame.chain = h.chain;
    if (h.dropped) {
      merger.frameDropped(frame);
    } else {
      merger.frameReceived(frame);
    }
  }
  // Frames still held for a better copy are decided here; counters read earlier could miss them.
  merger.finish();
  // Each chain dropped at least two buffers.
  const RunCounters chains[3] = {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}};
  return {out.log, merger.counters(chains)};
}

TEST(ChainMerger, PassesEachTransmissionOnceAndCountsItOnce) {
  // Ten seconds in, so that times before t, such as t - 20 * kByte, stay positive.
  constexpr std::int64_t t = 10 * 1193350;
  struct Case {
    std::string_view name;
    std::vector<Heard> frames;
    std::uint8_t logBadFrames;
    std::string log;
    std::int32_t good, crcErrors;
    std::int32_t dropped = 0;  // transmissions counted in total only
  };
  // Frames that overlap in time are one transmission. A default frame is 20 bytes, so closing
  // flags 21 bytes apart mean two frames sharing one flag, which are distinct. In the split case
  // the 40-byte X ending at t began at t - 40 bytes and so covers both X1, ending at t - 20 bytes,
  // and X2: only X is logged and counted.
  const Case kCases[] = {
      {"the same frame from three chains at once",
       {{0, t, "A", true}, {1, t + kBit, "A", true}, {2, t - kBit, "A", true}},
       0,
       "A ",
       1,
       0},
      {"the same frame again a minute later is a new frame",
       {{0, t, "A", true}, {1, t + 60 * 1193350, "A", true}},
       0,
       "A A ",
       2,
       0},
      {"a failed copy before the intact one", {{0, t, "A?"}, {1, t + 2 * kBit, "A", true}}, 1, "A ", 1, 0},
      {"a failed copy after the intact one", {{0, t, "A", true}, {2, t + 3 * kBit, "A!"}}, 1, "A ", 1, 0},
      {"a failed frame nobody got intact goes on once the others found a flag after it",
       {{0, t, "B"}, {2, t + 150 * kBit, ""}, {1, t + 200 * kBit, "C", true}},
       1,
       "B? C ",
       1,
       1},
      {"failed copies from several chains count once, whatever their bytes",
       {{0, t, "B"}, {1, t, "Bx"}, {2, t + 5 * kBit, "By"}},
       1,
       "B? ",
       0,
       1},
      {"and are not passed on without -b", {{0, t, "B"}, {1, t, "B"}}, 0, "", 0, 1},
      {"one chain's frames one flag apart are distinct transmissions",
       {{0, t, "D"},
        {0, t + 21 * kByte, "E"},
        {1, t + 22 * kByte, ""},
        {2, t + 22 * kByte, ""},
        {0, t + 42 * kByte, "D", true},
        {0, t + 63 * kByte, "D", true}},
       1,
       "D? E? D D ",
       2,
       2},
      {"a failed frame right after another chain's intact one is not its copy",
       {{0, t, "F", true}, {1, t + 21 * kByte, "G"}},
       1,
       "F G? ",
       1,
       1},
      {"a transmission one chain split at a false flag and another got intact",
       {{0, t - 20 * kByte, "X1"}, {0, t, "X2"}, {1, t, "X", true, 40}},
       1,
       "X ",
       1,
       0},
      {"held no longer than the longest frame takes",
       {{0, t, "H"}, {0, t + 20000 * kBit, "I", true}},
       1,
       "H? I ",
       1,
       1},
      {"dropped buffers count once, and not where another chain got a frame",
       {{0, t, "V", false, 20, true},
        {1, t, "V", false, 20, true},
        {0, t + 30 * kByte, "W", false, 20, true},
        {1, t + 30 * kByte, "W", true},
        {2, t + 60 * kByte, "Y", false, 20, true}},
       0,
       "W ",
       1,
       0,
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = merge(c.frames, c.logBadFrames);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.counters.good, c.good);
    EXPECT_EQ(r.counters.crcErrors, c.crcErrors);
    // In the last case V counts once for two chains, W counts as good despite chain 0's drop, and
    // Y counts once: 1 + 0 + 2 = 3.
    EXPECT_EQ(r.counters.total, c.good + c.crcErrors + c.dropped);
  }
}

}  // namespace

}  // namespace quorvel
