#include "signal/ax25_frame.h"

#include "hdlc/fcs.h"

namespace quorvel {

namespace {

struct Address {
  std::string call;
  unsigned ssid = 0;
  bool repeated = false;
};

// One address of the text form; empty on success, else the reason.
std::string parseAddress(std::string_view text, bool allowRepeated, Address& out) {
  // Taken before the "*" is cut off, so messages quote the address as typed.
  const std::string shown = "\"" + std::string(text) + "\"";
  // The mark must go before the SSID is read; otherwise "1*" would fail as digits.
  if (allowRepeated && !text.empty() && text.back() == '*') {
    out.repeated = true;
    text.remove_suffix(1);
  }
  const std::size_t dash = text.find('-');
  const std::string_view call = text.substr(0, dash);
  if (call.empty()) return "empty callsign in " + shown;
  if (call.size() > 6) return "callsign longer than 6 characters in " + shown;
  for (char c : call) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool valid = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!valid) {
      if (c == '*') return "\"*\" marks only a digipeater, in " + shown;
      return "callsign character '" + std::string(1, c) + "' is not a letter or digit in " + shown;
    }
    out.call.push_back(c);
  }
  if (dash == std::string_view::npos) return {};
  const std::string_view digits = text.substr(dash + 1);
  // At most two digits keeps the sum below 100. "05" is accepted as 5, "007" is refused.
  if (digits.empty() || digits.size() > 2) return "SSID must be 0 to 15 in " + shown;
  unsigned ssid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return "SSID must be 0 to 15 in " + shown;
    ssid = ssid * 10 + static_cast<unsigned>(c - '0');
  }
  if (ssid > 15) return "SSID must be 0 to 15 in " + shown;
  out.ssid = ssid;
  return {};
}

// Writes seven bytes. 'A' (0x41) becomes 0x82; SSID 5 on the last address with bit7 clear becomes
// 0x60 | 0x0A | 0x01 = 0x6B.
void appendAddress(std::vector<std::uint8_t>& bytes, const Address& a, bool bit7, bool last) {
  for (std::size_t k = 0; k < 6; ++k) {
    const char c = k < a.call.size() ? a.call[k] : ' ';
    bytes.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) << 1));
  }
  unsigned ssidByte = 0x60U | (a.ssid << 1);
  if (bit7) ssidByte |= 0x80U;
  if (last) ssidByte |= 0x01U;
  bytes.push_back(static_cast<std::uint8_t>(ssidByte));
}

}  // namespace

Ax25Frame parseFrameText(std::string_view text) {
  Ax25Frame frame;
  // Only the first colon splits, so the info may contain colons itself, or be empty.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    frame.error = "missing \":\" between the path and the info";
    return frame;
  }
  const std::string_view path = text.substr(0, colon);
  const std::string_view info = text.substr(colon + 1);
  const std::size_t gt = path.find('>');
  if (gt == std::string_view::npos) {
    frame.error = "missing \">\" between source and destination";
    return frame;
  }

  Address source;
  frame.error = parseAddress(path.substr(0, gt), false, source);
  if (!frame.ok()) return frame;

  std::vector<Address> rest;  // destination, then the digipeaters
  std::string_view list = path.substr(gt + 1);
  while (true) {
    const std::size_t comma = list.find(',');
    Address a;
    // rest is empty only for the destination, which may therefore not carry a "*". A trailing
    // comma leads to an empty address and is refused as an empty callsign.
    frame.error = parseAddress(list.substr(0, comma), !rest.empty(), a);
    if (!frame.ok()) return frame;
    rest.push_back(a);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // The loop has stored at least the destination, so the subtraction cannot wrap.
  if (rest.size() - 1 > kMaxDigipeaters) {
    frame.error = "more than 8 digipeaters";
    return frame;
  }

  const bool noDigis = rest.size() == 1;
  appendAddress(frame.bytes, rest[0], true, false);
  appendAddress(frame.bytes, source, false, noDigis);
  for (std::size_t k = 1; k < rest.size(); ++k) {
    appendAddress(frame.bytes, rest[k], rest[k].repeated, k + 1 == rest.size());
  }
  frame.bytes.push_back(kUiControl);
  frame.bytes.push_back(kNoLayer3Pid);
  for (char c : info) frame.bytes.push_back(static_cast<std::uint8_t>(c));
  return frame;
}

std::vector<std::uint8_t> withFcs(std::vector<std::uint8_t> bytes) {
  const std::uint16_t fcs = fcsOf(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(fcs & 0xFFU));
  bytes.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return bytes;
}

}  // namespace quorvel
