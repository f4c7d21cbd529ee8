/*
 * Feeds raw frames, FCS included, to FrameMonitor and compares the printed text byte by byte. A
 * frame becomes a header line with time, addresses, Ctrl and Pid, and a data line if anything is
 * left before the two FCS bytes. The address field ends at the first byte with its lowest bit set,
 * and many of the cases vary where that byte lies. Two smaller tests check the field length that
 * printAddressField returns and the hex digits.
 */
#include "output/frame_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "log/log_stream.h"
#include "support/fakes.h"

namespace quorvel {

namespace {

using namespace std::literals;

// Prints the bytes (FCS included) as a frame, at 14:03:27.
std::string printed(const std::vector<std::uint8_t>& bytes) {
  MemoryLogFiles files;
  FixedClock clock;
  LogStream log(files, clock);
  log.open("con");
  FrameMonitor(log).printFrame(bytes);
  // Without this the text could still be in the stream's buffer when it is read below.
  log.flush();
  return files.consoleFile.text;
}

// Gives count copies of one byte and then the tail, for address fields whose end bit comes late.
std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count, std::vector<std::uint8_t> tail) {
  std::vector<std::uint8_t> bytes(count, byte);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(FrameMonitor, PrintsTheMonitorFormat) {
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  };
  // Address characters are stored shifted left by one: 0x82 is 'A' (0x41). The seventh byte holds
  // the SSID in bits 1 to 4, so 0x63 gives 1, and its lowest bit, set here for the first time,
  // ends the field. Its top bit prints as R: 0xE0 gives -0R where 0x60 gives -0.
  const std::vector<std::uint8_t> kTwoAddresses = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60,
                                                   0x9C, 0x9E, 0x86, 0x82, 0x98, 0x98, 0x63};
  // The last two bytes of the tail are always taken as the FCS, so a tail of two leaves nothing to
  // print after the addresses.
  auto after = [&](std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> bytes = kTwoAddresses;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  // A '!' marks an address field whose length is not a multiple of 7, as with 15 or 1. In the case
  // without an address end, the first FCS byte, 0xB7, has the lowest bit set and is taken as the
  // end: 21 bytes, three addresses, the last with SSID B and R. In the data line '#' is doubled
  // and bytes below 0x20 become '#' and two hex digits, so 23 1F 41 prints as ###1FA.
  const Case kCases[] = {
      {"UI frame with digipeater",
       {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0, 0x9C, 0x9E, 0x86, 0x82, 0x98, 0x98, 0x6E, 0xAE, 0x92, 0x88,
        0x8A, 0x64, 0x40, 0xE3, 0x03, 0xF0, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x20, 0x23, 0x31, 0x0D, 0x23, 0x8E},
       "14:03:27 => APRS  -0R NOCALL-7  WIDE2 -1R   Ctrl:03 Pid:F0\r\n Data: Hello ##1#0D\r\n"},
      {"17 bytes: control only, no data line",
       {0x9C, 0x9E, 0x86, 0x82, 0x98, 0x98, 0xE0, 0xA8, 0x8A, 0xA6, 0xA8, 0x40, 0x40, 0x67, 0x3F, 0xC3, 0x6B},
       "14:03:27 => NOCALL-0R TEST  -3    Ctrl:3F\r\n"},
      {"address field of 15 bytes, escape not self-delimiting",
       {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x9E, 0x86, 0x82,
        0x98, 0x98, 0x62, 0x41, 0x03, 0xF0, 0x23, 0x1F, 0x41, 0x8B, 0xF5},
       "14:03:27 => APRS  -0  NOCALL-1  ! Ctrl:03 Pid:F0\r\n Data: ###1FA\r\n"},
      {"address field of length 1",
       {0x41, 0x03, 0xF0, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0xFC,
        0xED},
       "14:03:27 => ! Ctrl:03 Pid:F0\r\n Data: abcdefghijklmn\r\n"},
      {"no address end before the FCS", repeated(0x82, 20, {0xB7, 0x11}),
       "14:03:27 => AAAAAA-1R AAAAAA-1R AAAAAA-BR  \r\n"},
      {"header ends without Ctrl and Pid", after({0x11, 0x22}), "14:03:27 => APRS  -0  NOCALL-1   \r\n"},
      {"one byte after the addresses is Ctrl", after({0x13, 0x11, 0x22}),
       "14:03:27 => APRS  -0  NOCALL-1    Ctrl:13\r\n"},
      {"the second is Pid, whatever the control says", after({0x13, 0xCF, 0x11, 0x22}),
       "14:03:27 => APRS  -0  NOCALL-1    Ctrl:13 Pid:CF\r\n"},
      {"the third starts the data line", after({0x13, 0xCF, 0x7E, 0x11, 0x22}),
       "14:03:27 => APRS  -0  NOCALL-1    Ctrl:13 Pid:CF\r\n Data: ~\r\n"},
      {"SSIDs 10 to 15 print as A to F",
       {0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x74, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x76, 0x82,
        0x84, 0x86, 0x88, 0x8A, 0x8C, 0xF8, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x7A, 0x82, 0x84,
        0x86, 0x88, 0x8A, 0x8C, 0x7C, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x7F, 0x03, 0x00, 0x00},
       "14:03:27 => ABCDEF-A  ABCDEF-B  ABCDEF-CR ABCDEF-D  ABCDEF-E  ABCDEF-F    Ctrl:03\r\n"},
      {"control characters in addresses are escaped as in the data line, DEL is not",
       {0x1A, 0x00, 0xFE, 0x40, 0x40, 0x40, 0x60, 0x9C, 0x9E, 0x86, 0x82, 0x98, 0x98, 0x63, 0x03, 0x00, 0x00},
       "14:03:27 => #0D#00\x7F   -0  NOCALL-1    Ctrl:03\r\n"sv},
      {"control bytes escaped, high bytes unchanged",
       after({0x03, 0xF0, 0x00, 0x1F, 0x20, 0x23, 0x7F, 0x80, 0xFF, 0x11, 0x22}),
       "14:03:27 => APRS  -0  NOCALL-1    Ctrl:03 Pid:F0\r\n Data: #00#1F ##\x7F\x80\xFF\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed(c.bytes), c.text);
  }
}

// The length is the index of the first byte with its lowest bit set, plus one. Thirteen bytes of
// 0x82 and then 0x83 give 14; 0x41 at the very start gives 1, the same as an empty frame.
TEST(FrameMonitor, ReturnsTheAddressFieldLength) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint16_t fieldLength;
  };
  const Case kCases[] = {
      {{0x41, 0x03, 0xF0}, 1},
      {repeated(0x82, 20, {0xB7, 0x11}), 21},
      {repeated(0x82, 13, {0x83, 0x03, 0xAA, 0xBB}), 14},
      {{}, 1},  // nothing to scan: never reads past the buffer
  };
  for (const Case& c : kCases) {
    MemoryLogFiles files;
    FixedClock clock;
    LogStream log(files, clock);
    // printAddressField also prints, so it needs an open log, though the text is not looked at
    // here.
    log.open("con");
    EXPECT_EQ(FrameMonitor(log).printAddressField(c.bytes), c.fieldLength);
  }
}

TEST(FrameMonitor, HexDigitsAreUpperCase) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  // Covers every value that four bits can hold.
  for (std::uint8_t n = 0; n < 16; ++n) EXPECT_EQ(FrameMonitor::hexDigit(n), kDigits[n]);
}

}  // namespace

}  // namespace quorvel
