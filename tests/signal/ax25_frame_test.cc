/*
 * Checks parseFrameText and the HDLC encoder against bytes and bits written out by hand. Text
 * becomes frame bytes without an FCS, or an error message; withFcs then adds the two check bytes.
 * The later tests cover what follows: bit stuffing, NRZI levels and deliberate faults.
 */
#include "signal/ax25_frame.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "signal/hdlc_encoder.h"

namespace quorvel {

namespace {

// The last byte of an address is 0x60 plus twice the SSID plus flag bits, so WIDE2-1* ends in 0x80
// + 0x60 + 2 + 1 = 0xE3.
TEST(Ax25Frame, BuildsAUiCommandFrameFromText) {
  // Destination C bit set, source C bit clear, H bit for "*", end bit on the
  // last address; FCS low byte first.
  const std::vector<std::uint8_t> kExpected = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0, 0x9C, 0x9E, 0x86, 0x82, 0x98,
                                               0x98, 0x6E, 0xAE, 0x92, 0x88, 0x8A, 0x64, 0x40, 0xE3, 0x03, 0xF0, 0x48,
                                               0x65, 0x6C, 0x6C, 0x6F, 0x20, 0x23, 0x31, 0x0D, 0x23, 0x8E};
  const Ax25Frame frame = parseFrameText("NOCALL-7>APRS,WIDE2-1*:Hello #1\r");
  ASSERT_TRUE(frame.ok()) << frame.error;
  EXPECT_EQ(withFcs(frame.bytes), kExpected);
}

TEST(Ax25Frame, AddressBytes) {
  struct Case {
    std::string_view text;
    std::vector<std::uint8_t> bytes;
  };
  // Callsigns are raised to upper case, padded with spaces to six characters and shifted left one
  // bit: a1 starts 0x82 0x62. The star sets the H bit on its own address alone, so C keeps 0x60
  // while D gets 0xE1.
  const Case kCases[] = {
      {"a1>b-15:", {0x84, 0x40, 0x40, 0x40, 0x40, 0x40, 0xFE, 0x82, 0x62, 0x40, 0x40, 0x40, 0x40, 0x61, 0x03, 0xF0}},
      {"A>B,C,D*:x", {0x84, 0x40, 0x40, 0x40, 0x40, 0x40, 0xE0, 0x82, 0x40, 0x40, 0x40, 0x40, 0x40, 0x60, 0x86, 0x40,
                      0x40, 0x40, 0x40, 0x40, 0x60, 0x88, 0x40, 0x40, 0x40, 0x40, 0x40, 0xE1, 0x03, 0xF0, 'x'}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Ax25Frame frame = parseFrameText(c.text);
    ASSERT_TRUE(frame.ok()) << frame.error;
    EXPECT_EQ(frame.bytes, c.bytes);
  }
}

TEST(Ax25Frame, ParseErrorsSayWhatIsWrong) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case kCases[] = {
      {"A>B", "missing \":\" between the path and the info"},
      {"AB:x", "missing \">\" between source and destination"},
      {">B:x", "empty callsign in \"\""},
      {"A>,C:x", "empty callsign in \"\""},
      {"TOOLONG>B:x", "callsign longer than 6 characters in \"TOOLONG\""},
      {"A.B>C:x", "callsign character '.' is not a letter or digit in \"A.B\""},
      {"A-16>B:x", "SSID must be 0 to 15 in \"A-16\""},
      {"A->B:x", "SSID must be 0 to 15 in \"A-\""},
      {"A-1x>B:x", "SSID must be 0 to 15 in \"A-1x\""},
      {"A*>B:x", "\"*\" marks only a digipeater, in \"A*\""},
      {"A>B*:x", "\"*\" marks only a digipeater, in \"B*\""},
      {"A>B,1,2,3,4,5,6,7,8,9:x", "more than 8 digipeaters"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Ax25Frame frame = parseFrameText(c.text);
    EXPECT_FALSE(frame.ok());
    EXPECT_EQ(frame.error, c.error);
  }
}

TEST(HdlcEncoder, StuffsAfterFiveOnesAndEncodesNrzi) {
  HdlcBitWriter writer;
  // Bits go out low bit first, and the count of ones runs across the byte border: three left from
  // 0xFF and two from 0x1F make the second run of five, so 16 bits become 18.
  writer.stuffedBytes({0xFF, 0x1F});
  EXPECT_EQ(writer.bits(), (Bits{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0}));
  // A 0 changes the level and a 1 holds it; the second argument is the level before the first bit.
  EXPECT_EQ(nrziLevels({0, 1, 1, 0, 0}, 0), (std::vector<std::uint8_t>{1, 1, 1, 0, 1}));
  EXPECT_EQ(nrziLevels({0, 1, 1, 0, 0}, 1), (std::vector<std::uint8_t>{0, 0, 0, 1, 0}));
}

TEST(HdlcEncoder, FaultsChangeTheBytesAsAsked) {
  const std::vector<std::uint8_t> content = {1, 2, 3};
  const std::vector<std::uint8_t> good = withFcs(content);
  FrameFaults wrong;
  wrong.wrongFcs = true;
  std::vector<std::uint8_t> bad = frameBytesWithFaults(content, wrong);
  // Index 3 is the low FCS byte, right after the three content bytes.
  EXPECT_EQ(bad[3], good[3] ^ 0xFF);
  EXPECT_EQ(bad[4], good[4]);
  FrameFaults longer;
  longer.padToBytes = 1025;
  const std::vector<std::uint8_t> padded = frameBytesWithFaults(content, longer);
  EXPECT_EQ(padded.size(), 1025U);
  // The FCS covers the padding: 1023 content bytes plus 2 make 1025.
  EXPECT_EQ(withFcs({padded.begin(), padded.end() - 2}), padded);
}

}  // namespace

}  // namespace quorvel
