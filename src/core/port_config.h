#pragma once

#include <cstdint>

namespace quorvel {

// The hardware identity of a COM port: the UART's base I/O address, the IRQ
// bit in the master interrupt controller's mask and the processor vector of
// that IRQ (8 + IRQ number).
struct PortConfig {
  std::uint16_t basePort;
  std::uint8_t picMask;
  std::uint8_t vectorNumber;
};

inline constexpr PortConfig kCom1{0x3F8, 0x10, 0x0C};  // IRQ 4
inline constexpr PortConfig kCom2{0x2F8, 0x08, 0x0B};  // IRQ 3

}  // namespace quorvel
