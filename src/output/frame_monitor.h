#pragma once

#include <cstdint>
#include <string_view>

#include "core/frame.h"
#include "log/log_stream.h"

namespace quorvel {

// The monitor's output: each frame it is handed goes to the log in the
// monitor format,
//   HH:MM:SS => CALLSG-SR CALLSG-SR ... M Ctrl:XX Pid:XX
//    Data: text with control bytes as #XX and "#" as ##
// followed, for a frame whose FCS failed, by the failure line; then the log
// is flushed, so it holds every frame as soon as it is printed. Ten
// characters per address (callsign, "-", SSID digit, "R " or two blanks),
// then the marker: a blank, or "!" when the address field is not a whole
// number of 7-byte addresses. The FCS (the last two bytes) is not printed,
// except where an address field without an end takes in the first of them.
// The time stamp is the log clock's at printing. Keeps no state between
// frames.
class FrameMonitor final : public FrameSink {
 public:
  static constexpr std::string_view kCrcFailedLine = "^^^ CRC failed !!!";

  explicit FrameMonitor(LogStream& log) : log_(log) {}

  // The frame's lines, the failure line when its FCS failed, the flush.
  void frameReceived(const Frame& frame) override;

  // The header line and, when there are data bytes, the data line.
  void printFrame(std::span<const std::uint8_t> bytes);
  // Writes the addresses and the marker; returns the address-field length.
  std::uint16_t printAddressField(std::span<const std::uint8_t> bytes);
  void writeHexByte(std::uint8_t value);
  // A control byte as #XX, "#" as ##, anything else as it is.
  void writeEscaped(std::uint8_t c);
  // value 0..15 -> '0'..'9', 'A'..'F'.
  static constexpr char hexDigit(std::uint8_t value) {
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
  }

 private:
  LogStream& log_;
};

}  // namespace quorvel
