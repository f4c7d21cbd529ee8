// Frames from the generator through the whole HDLC receiver into the log:
// every frame exactly once, printed as the monitor format says, counted.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hdlc/hdlc_chain.h"
#include "output/frame_monitor.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"
#include "signal/monitor_text.h"
#include "signal/random_frame_maker.h"

namespace quorvel {

namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;

Frames randomFrames(std::uint64_t seed, std::size_t count, std::size_t maxInfo) {
  RandomFrameMaker maker(seed);
  Frames frames;
  for (std::size_t k = 0; k < count; ++k) frames.push_back(maker.nextFrame(0, maxInfo, 8));
  return frames;
}

// A first above 0 leaves out frames that the receiver is expected to lose. The time must equal the
// one the chain's clock gives, or no line would match.
std::string expectedText(const Frames& frames, std::size_t first = 0) {
  std::string text;
  for (std::size_t k = first; k < frames.size(); ++k) text += monitorText(frames[k], "14:03:27");
  return text;
}

TEST(RoundTrip, EveryFrameDecodedOnceWhateverTheFlagsAndPolarity) {
  struct Case {
    std::string_view name;
    HdlcLayout layout;
    std::size_t sharedZeroFlagsBetween;  // extra flags that share the zero before them
    std::uint8_t startLevel;
    bool inverted;
  };
  const Case kCases[] = {
      {"one shared flag between frames", {4, 1, 2}, 0, 0, false},
      {"several flags between frames", {3, 5, 1}, 0, 0, false},
      {"flags sharing their zeros", {2, 1, 1}, 3, 0, false},
      {"start level 1", {4, 1, 2}, 0, 1, false},
      {"inverted levels", {4, 2, 2}, 1, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Frames frames = randomFrames(1234, 20, 300);
    HdlcBitWriter writer;
    writer.flags(c.layout.preambleFlags);
    for (const auto& frame : frames) {
      writer.frame(frame);
      // These flags close one frame and open the next. The last frame gets them too, so the layout
      // {4, 1, 2} puts three flags at the end.
      writer.flags(c.layout.flagsBetween);
      // Each of these adds 7 bits instead of 8, as the closing zero of one flag is the opening
      // zero of the next.
      writer.sharedZeroFlags(c.sharedZeroFlagsBetween);
    }
    writer.flags(c.layout.trailingFlags);
    std::vector<std::uint8_t> levels = nrziLevels(writer.bits(), c.startLevel);
    if (c.inverted) {
      // NRZI carries data in level changes, so flipping every level leaves the bits as they were:
      // 0, 1, 1 becomes 1, 0, 0 with the change in the same place.
      for (std::uint8_t& level : levels) level = static_cast<std::uint8_t>(level ^ 1U);
    }
    HdlcChain chain;
    chain.feed(levels);
    EXPECT_EQ(chain.text(), expectedText(frames));
    const auto n = static_cast<std::int32_t>(frames.size());
    // Total equals good with no CRC errors, so a false frame found between the flags would fail
    // here even if it printed nothing.
    EXPECT_TRUE(chain.checker.counters() == (RunCounters{n, n, 0}));
  }
}

TEST(RoundTrip, AFrameWithoutItsOpeningFlagIsLost) {
  const Frames frames = randomFrames(99, 3, 40);
  HdlcLayout layout;
  layout.preambleFlags = 0;
  HdlcChain chain;
  chain.feed(nrziLevels(encodeHdlc(frames, layout)));
  // The flag after frame 0 is the first in the stream and opens frame 1. The lost frame is not
  // counted either: the total is 2, not 3.
  EXPECT_EQ(chain.text(), expectedText(frames, 1));
  EXPECT_TRUE(chain.checker.counters() == (RunCounters{2, 2, 0}));
}

// Five kinds take turns, six frames each: good, wrong FCS, four extra bits, aborted and too long.
// All 30 count in total, but the last three kinds are void: they print nothing and raise neither
// good nor crcErrors.
TEST(RoundTrip, GoodBadAndVoidFramesInOneStream) {
  RandomFrameMaker maker(7);
  HdlcBitWriter writer;
  writer.flags(3);
  std::string expected;
  RunCounters counters;
  for (int k = 0; k < 30; ++k) {
    const std::vector<std::uint8_t> content = parseFrameText(maker.nextText(0, 80)).bytes;
    FrameFaults faults;
    switch (k % 5) {
      case 1:
        faults.wrongFcs = true;
        break;
      case 2:
        faults.extraBits = {1, 0, 1, 0};
        break;
      case 3:
        faults.abort = true;
        faults.abortAfterByte = 18;
        break;
      case 4:
        // The FCS is made over the padding, so length is the sole reason to refuse this frame.
        faults.padToBytes = 1030;
        break;
      default:
        break;
    }
    const std::vector<std::uint8_t> bytes = frameBytesWithFaults(content, faults);
    writer.frame(bytes, faults);
    // One flag both closes this frame and opens the next, so the receiver must recover from a void
    // frame at once.
    writer.flags(1);
    ++counters.total;
    if (k % 5 == 0) {
      ++counters.good;
      expected += monitorText(bytes, "14:03:27");
    } else if (k % 5 == 1) {
      ++counters.crcErrors;
      expected += monitorText(bytes, "14:03:27", true);
    }
  }
  HdlcChain chain(1);
  chain.feed(nrziLevels(writer.bits()));
  EXPECT_EQ(chain.text(), expected);
  EXPECT_TRUE(chain.checker.counters() == counters);
}

// The generator's rendering and the printer agree on any bytes, including
// address fields that do not end and lengths below the smallest frame.
TEST(RoundTrip, RenderingMatchesThePrinterForAnyBytes) {
  RandomFrameMaker maker(42);
  for (int k = 0; k < 2000; ++k) {
    std::vector<std::uint8_t> bytes(maker.below(48));
    // Mostly even bytes, so the address field often runs long.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(maker.below(256) & (maker.below(8) == 0 ? 0xFF : 0xFE));
    // The bytes go straight to the printer, past flags, stuffing and the FCS check, so malformed
    // ones reach it. A new chain for each case keeps earlier output out of the comparison.
    HdlcChain chain;
    chain.monitor.printFrame(bytes);
    chain.log.flush();
    ASSERT_EQ(chain.text(), monitorText(bytes, "14:03:27")) << "case " << k;
  }
}

}  // namespace

}  // namespace quorvel
