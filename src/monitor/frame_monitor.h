#pragma once

#include <cstdint>

#include "hdlc/frame_buffer.h"
#include "log/log_stream.h"

// Writes the frame held in the FrameBuffer to the log in the monitor format:
//   HH:MM:SS => CALLSG-SR CALLSG-SR ... M Ctrl:XX Pid:XX
//    Data: text with control bytes as #XX and "#" as ##
// Ten characters per address (callsign, "-", SSID digit, "R " or two blanks),
// then the marker: a blank, or "!" when the address field is not a whole
// number of 7-byte addresses. The last two bytes (the FCS) are not printed,
// except where an address field without an end takes in the first of them.
// Reads only data and length; keeps no state between calls.
class FrameMonitor {
 public:
  FrameMonitor(const FrameBuffer& buffer, LogStream& log) : buffer_(buffer), log_(log) {}

  void printFrame();
  // Writes the addresses and the marker; returns the address-field length.
  std::uint16_t printAddressField();
  void writeHexByte(std::uint8_t value);
  // value 0..15 -> '0'..'9', 'A'..'F'.
  static constexpr char hexDigit(std::uint8_t value) {
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
  }

 private:
  const FrameBuffer& buffer_;
  LogStream& log_;
};
