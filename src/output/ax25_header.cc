#include "output/ax25_header.h"

namespace quorvel {

std::optional<Ax25Header> parseAx25Header(std::span<const std::uint8_t> frame) {
  const Ax25AddressField field(frame);
  if (!field.whole() || field.count() > Ax25Header::kMaxAddresses || field.length() >= frame.size()) {
    return std::nullopt;
  }
  Ax25Header header;
  header.addressCount = field.count();
  header.controlIndex = field.length();
  for (std::size_t i = 0; i < header.addressCount; ++i) header.addresses[i] = field.address(i);
  return header;
}

std::string ax25CallText(const Ax25Address& address) {
  std::string call;
  for (const char c : address.callsign()) call.push_back(c >= ' ' && c < 0x7F ? c : '?');
  if (address.ssid != 0) call += "-" + std::to_string(address.ssid);
  return call;
}

}  // namespace quorvel
