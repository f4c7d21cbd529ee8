#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/ax25_address.h"

namespace quorvel {

// The address field of an AX.25 frame read as a protocol peer reads it: for
// the outputs that name the stations (AGW monitoring).
struct Ax25Header {
  static constexpr std::size_t kMaxAddresses = Ax25AddressField::kMaxAddresses;
  std::array<Ax25Address, kMaxAddresses> addresses{};
  std::size_t addressCount = 0;
  std::size_t controlIndex = 0;  // the control byte follows the address field

  const Ax25Address& destination() const { return addresses[0]; }
  const Ax25Address& source() const { return addresses[1]; }
  std::span<const Ax25Address> digipeaters() const {
    return std::span<const Ax25Address>(addresses).subspan(2, addressCount - 2);
  }
};

// The frame without its FCS. Empty unless the address field is whole (2 to
// 10 addresses of 7 bytes, the last with bit 0 set) and a control byte
// follows.
std::optional<Ax25Header> parseAx25Header(std::span<const std::uint8_t> frame);

// "N0CALL-7", the SSID left out when it is 0; callsign characters outside
// printable ASCII read as '?'.
std::string ax25CallText(const Ax25Address& address);

}  // namespace quorvel
