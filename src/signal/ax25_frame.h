#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// AX.25 frames for the test-signal generator, built from the usual text form
//   SRC>DST,DIGI1,DIGI2:info
// as a UI command frame: destination, source, up to eight digipeaters, control
// 0x03, PID 0xF0, the info bytes as given. Callsigns are 1 to 6 letters or
// digits (lower case is raised), "-N" gives the SSID 0..15, and "*" after a
// digipeater marks it as having repeated the frame.
//
// Address bytes: the characters shifted left by one, blank-padded to six; the
// SSID byte is 0x60 (the two reserved bits set) | SSID << 1, with bit 7 the H
// bit for a digipeater and the C bit for destination and source. As AX.25 v2
// asks for a command frame, the destination's C bit is 1 and the source's 0.
// Bit 0 is set only on the last address.

struct Ax25Frame {
  std::vector<std::uint8_t> bytes;  // without the FCS
  std::string error;                // empty on success
  bool ok() const { return error.empty(); }
};

inline constexpr std::size_t kMaxDigipeaters = 8;
inline constexpr std::uint8_t kUiControl = 0x03;
inline constexpr std::uint8_t kNoLayer3Pid = 0xF0;

// Parses the text form; on failure error tells what and where.
Ax25Frame parseFrameText(std::string_view text);

// The FCS appended, low byte first.
std::vector<std::uint8_t> withFcs(std::vector<std::uint8_t> bytes);

}  // namespace quorvel
