#include "signal/monitor_text.h"

namespace quorvel {

namespace {

void appendHex(std::string& out, unsigned value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back(kDigits[(value >> 4) & 15U]);
  out.push_back(kDigits[value & 15U]);
}

// Control bytes as #XX, "#" as ##: in the addresses as in the data.
void appendEscaped(std::string& out, std::uint8_t c) {
  if (c < 0x20) {
    out.push_back('#');
    appendHex(out, c);
  } else if (c == '#') {
    out += "##";
  } else {
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::string monitorText(const std::vector<std::uint8_t>& frame, std::string_view time, bool crcFailed) {
  const std::size_t n = frame.size();
  // The content ends before the FCS; the address field may take in the
  // first FCS byte when no content byte has bit 0 set.
  const std::size_t contentEnd = n >= 2 ? n - 2 : 0;
  std::size_t fieldLength = 1;
  for (std::size_t k = 0; k < contentEnd; ++k) {
    fieldLength = k + 2;
    if ((frame[k] & 1U) != 0) {
      fieldLength = k + 1;
      break;
    }
  }

  std::string out(time);
  out += " => ";
  std::size_t i = 0;
  for (; i + 7 <= fieldLength; i += 7) {
    for (std::size_t k = 0; k < 6; ++k) appendEscaped(out, static_cast<std::uint8_t>(frame[i + k] >> 1));
    out.push_back('-');
    out.push_back("0123456789ABCDEF"[(frame[i + 6] >> 1) & 15U]);
    out += frame[i + 6] >= 0x80 ? "R " : "  ";
  }
  out.push_back(i == fieldLength ? ' ' : '!');
  i = fieldLength;
  if (i < contentEnd) {
    out += " Ctrl:";
    appendHex(out, frame[i++]);
  }
  if (i < contentEnd) {
    out += " Pid:";
    appendHex(out, frame[i++]);
  }
  out += "\r\n";
  if (i < contentEnd) {
    out += " Data: ";
    for (; i < contentEnd; ++i) appendEscaped(out, frame[i]);
    out += "\r\n";
  }
  if (crcFailed) out += "^^^ CRC failed !!!\r\n";
  return out;
}

}  // namespace quorvel
