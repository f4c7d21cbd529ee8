/*
 * Sends whole frames as line levels through an HdlcChain and checks which ones the checker counts,
 * how it counts them and what text comes out. Helpers build frames with a matching FCS or swap its
 * two bytes, and receive() encodes them between flags, with optional faults. The last test
 * bypasses the bit path and puts the bytes straight into the assembler's buffer.
 */
#include "hdlc/frame_checker.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hdlc/hdlc_chain.h"
#include "signal/ax25_frame.h"
#include "signal/hdlc_encoder.h"
#include "signal/monitor_text.h"

namespace quorvel {

namespace {

const std::vector<std::uint8_t> kExample1 = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0, 0x9C, 0x9E, 0x86, 0x82, 0x98,
                                             0x98, 0x6E, 0xAE, 0x92, 0x88, 0x8A, 0x64, 0x40, 0xE3, 0x03, 0xF0, 0x48,
                                             0x65, 0x6C, 0x6C, 0x6F, 0x20, 0x23, 0x31, 0x0D, 0x23, 0x8E};
// Fourteen address bytes, the control byte 0x3F and the FCS: 17 bytes, the shortest length that
// the cases below count as a frame.
const std::vector<std::uint8_t> kExample3 = {0x9C, 0x9E, 0x86, 0x82, 0x98, 0x98, 0xE0, 0xA8, 0x8A,
                                             0xA6, 0xA8, 0x40, 0x40, 0x67, 0x3F, 0xC3, 0x6B};

// totalBytes includes the FCS that withFcs appends, so it must be at least 2: below that the
// unsigned subtraction wraps to a huge size.
std::vector<std::uint8_t> sized(std::size_t totalBytes) {
  std::vector<std::uint8_t> bytes(totalBytes - 2);
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 7);
  return withFcs(std::move(bytes));
}

// Works on its own copy, so the shared example stays intact. The FCS normally goes low byte first:
// 0x23 0x8E becomes 0x8E 0x23.
std::vector<std::uint8_t> highByteFirst(std::vector<std::uint8_t> bytes) {
  std::swap(bytes[bytes.size() - 2], bytes[bytes.size() - 1]);
  return bytes;
}

// The frame sent between flags, through the whole receiver.
HdlcChain& receive(HdlcChain& chain, const std::vector<std::uint8_t>& bytes, const FrameFaults& faults = {}) {
  HdlcBitWriter writer;
  writer.flags(2);
  writer.frame(bytes, faults);
  writer.flags(2);
  chain.feed(nrziLevels(writer.bits()));
  return chain;
}

TEST(FrameChecker, DropsCountsAndPrints) {
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
    FrameFaults faults;
    std::uint8_t logBadFrames;
    RunCounters counters;
    std::string text;
  };
  std::vector<std::uint8_t> example2 = kExample1;
  example2[23] = 0x49;
  FrameFaults abortAfter20;
  abortAfter20.abort = true;
  abortAfter20.abortAfterByte = 20;
  FrameFaults abortAfter10 = abortAfter20;
  abortAfter10.abortAfterByte = 10;
  FrameFaults threeExtraBits;
  // 34 bytes and 3 bits make 275 bits, not a whole number of bytes.
  threeExtraBits.extraBits = {0, 1, 0};

  // Counters read total, good, crcErrors. Extra bits, a late abort or excess length raise total
  // alone; a frame cut off or sent too short raises nothing. Those cases run with logBadFrames at
  // 1, so their empty text shows that it prints FCS failures but not these.
  const Case kCases[] = {
      {"16 bytes with a good FCS: not a frame", sized(16), {}, 1, {0, 0, 0}, ""},
      {"17 bytes with a good FCS", kExample3, {}, 0, {1, 1, 0}, "14:03:27 => NOCALL-0R TEST  -3    Ctrl:3F\r\n"},
      {"good frame",
       kExample1,
       {},
       0,
       {1, 1, 0},
       "14:03:27 => APRS  -0R NOCALL-7  WIDE2 -1R   Ctrl:03 Pid:F0\r\n Data: Hello ##1#0D\r\n"},
      {"three extra bits before the flag", kExample1, threeExtraBits, 1, {1, 0, 0}, ""},
      {"aborted after byte 20", kExample1, abortAfter20, 1, {1, 0, 0}, ""},
      {"aborted after byte 10", kExample1, abortAfter10, 1, {0, 0, 0}, ""},
      {"1024 bytes fit", sized(1024), {}, 0, {1, 1, 0}, monitorText(sized(1024), "14:03:27")},
      {"1025 bytes are void", sized(1025), {}, 1, {1, 0, 0}, ""},
      {"bad FCS, bad frames not logged", example2, {}, 0, {1, 0, 1}, ""},
      {"bad FCS logged with the failure line",
       example2,
       {},
       1,
       {1, 0, 1},
       "14:03:27 => APRS  -0R NOCALL-7  WIDE2 -1R   Ctrl:03 Pid:F0\r\n Data: Iello ##1#0D\r\n"
       "^^^ CRC failed !!!\r\n"},
      {"FCS high byte first", highByteFirst(kExample1), {}, 0, {1, 0, 1}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HdlcChain chain(c.logBadFrames);
    receive(chain, c.bytes, c.faults);
    EXPECT_EQ(chain.text(), c.text);
    EXPECT_TRUE(chain.checker.counters() == c.counters)
        << chain.checker.counters().total << " " << chain.checker.counters().good << " "
        << chain.checker.counters().crcErrors;
  }
}

TEST(FrameChecker, HighByteFirstPassesOnlyWhenBothFcsBytesAreEqual) {
  // Search a two-byte tail that makes both FCS bytes equal.
  std::vector<std::uint8_t> frame;
  // Sweeps every two-byte tail. Once both FCS bytes are equal, swapping them changes nothing and
  // the frame must pass; if none were found, the assertion after the loop would stop the test.
  for (unsigned tail = 0; tail < 65536; ++tail) {
    std::vector<std::uint8_t> content(kExample3.begin(), kExample3.end() - 2);
    content.push_back(static_cast<std::uint8_t>(tail));
    content.push_back(static_cast<std::uint8_t>(tail >> 8));
    frame = withFcs(content);
    if (frame[frame.size() - 1] == frame[frame.size() - 2]) break;
  }
  ASSERT_EQ(frame[frame.size() - 1], frame[frame.size() - 2]);
  HdlcChain chain;
  receive(chain, highByteFirst(frame));
  EXPECT_TRUE(chain.checker.counters() == (RunCounters{1, 1, 0}));
}

TEST(FrameChecker, FcsIsComputedOverAllButTheLastTwoBytes) {
  HdlcChain chain;
  FrameBuffer& buffer = chain.assembler.buffer();
  // Only the bytes and the length are set. computeFcs covers bytes 0 to 31, and receivedFcs joins
  // 0x23 at 32 and 0x8E at 33 into 0x8E23.
  std::copy(kExample1.begin(), kExample1.end(), buffer.data.begin());
  buffer.length = static_cast<std::uint16_t>(kExample1.size());
  EXPECT_EQ(chain.checker.computeFcs(), 0x8E23);
  EXPECT_EQ(chain.checker.receivedFcs(), 0x8E23);
}

}  // namespace

}  // namespace quorvel
