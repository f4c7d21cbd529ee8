#include "output/frame_monitor.h"

#include "core/ax25_address.h"

namespace quorvel {

// Indices are compared as i + n <= length rather than i <= length - n, so
// that no subtraction can wrap whatever length the buffer holds.

void FrameMonitor::frameReceived(const Frame& frame) {
  printFrame(frame.bytes);
  if (!frame.fcsOk) {
    log_.writeText(kCrcFailedLine);
    log_.endLine();
  }
  log_.flush();
}

void FrameMonitor::printFrame(std::span<const std::uint8_t> bytes) {
  const auto length = static_cast<std::uint16_t>(bytes.size());
  log_.writeTime();
  log_.writeText(" => ");
  std::uint16_t i = printAddressField(bytes);
  // Ctrl and Pid by position alone, whatever the control byte says.
  if (i + 3 <= length) {
    log_.writeText(" Ctrl:");
    writeHexByte(bytes[i]);
    ++i;
  }
  if (i + 3 <= length) {
    log_.writeText(" Pid:");
    writeHexByte(bytes[i]);
    ++i;
  }
  log_.endLine();
  if (i + 2 >= length) return;  // no content byte left before the FCS

  log_.writeText(" Data: ");
  for (; i + 2 < length; ++i) writeEscaped(bytes[i]);
  log_.endLine();
}

void FrameMonitor::writeEscaped(std::uint8_t c) {
  if (c < 0x20) {
    log_.writeChar('#');
    writeHexByte(c);
  } else if (c == '#') {
    log_.writeText("##");
  } else {
    log_.writeChar(static_cast<char>(c));
  }
}

std::uint16_t FrameMonitor::printAddressField(std::span<const std::uint8_t> bytes) {
  const auto length = static_cast<std::uint16_t>(bytes.size());
  // The field ends at the first byte with bit 0 set, looking only before the
  // FCS; without one it runs to length - 1 and takes in the first FCS byte.
  const std::size_t searched = length >= 2 ? length - 2U : 0U;
  const Ax25AddressField field(bytes.first(searched));
  const auto fieldLength = static_cast<std::uint16_t>(field.ended() ? field.length() : searched + 1);

  std::uint16_t i = 0;
  for (; i + 7 <= fieldLength; i = static_cast<std::uint16_t>(i + 7)) {
    // Callsign characters as they are, padding blanks included; control
    // characters and "#" escaped as in the data line, since the bytes come
    // from the air and the log may be a terminal (an address is then wider
    // than its ten characters).
    const Ax25Address address = Ax25Address::read(bytes.subspan(i).first<Ax25Address::kBytes>());
    for (const char c : address.chars) writeEscaped(static_cast<std::uint8_t>(c));
    log_.writeChar('-');
    log_.writeChar(hexDigit(address.ssid));
    // Bit 7: has-been-repeated for a digipeater, command/response otherwise.
    log_.writeText(address.bit7 ? "R " : "  ");
  }
  log_.writeChar(i != fieldLength ? '!' : ' ');
  return fieldLength;
}

void FrameMonitor::writeHexByte(std::uint8_t value) {
  log_.writeChar(hexDigit(static_cast<std::uint8_t>(value >> 4)));
  log_.writeChar(hexDigit(static_cast<std::uint8_t>(value & 15U)));
}

}  // namespace quorvel
