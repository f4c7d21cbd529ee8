#include "output/ax25_header.h"

namespace quorvel {

namespace {

constexpr std::size_t kAddressBytes = 7;

Ax25Address readAddress(std::span<const std::uint8_t> bytes) {
  Ax25Address address;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto c = static_cast<char>(bytes[i] >> 1);
    address.call.push_back(c > ' ' && c < 0x7F ? c : c == ' ' ? ' ' : '?');
  }
  // Blanks pad the callsign on the right.
  address.call.erase(address.call.find_last_not_of(' ') + 1);
  const int ssid = (bytes[6] >> 1) & 15;
  if (ssid != 0) address.call += "-" + std::to_string(ssid);
  address.hBit = (bytes[6] & 0x80U) != 0;
  return address;
}

}  // namespace

std::optional<Ax25Header> parseAx25Header(std::span<const std::uint8_t> frame) {
  Ax25Header header;
  for (std::size_t at = 0; at + kAddressBytes <= frame.size(); at += kAddressBytes) {
    if (header.addressCount == Ax25Header::kMaxAddresses) return std::nullopt;
    header.addresses[header.addressCount++] = readAddress(frame.subspan(at, kAddressBytes));
    // Bit 0 of the last byte of the last address ends the field.
    if ((frame[at + kAddressBytes - 1] & 1U) != 0) {
      header.controlIndex = at + kAddressBytes;
      if (header.addressCount < 2 || header.controlIndex >= frame.size()) return std::nullopt;
      return header;
    }
  }
  return std::nullopt;
}

}  // namespace quorvel
