#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// The 16-bit HDLC frame check sequence of AX.25: reflected polynomial 0x8408
// (x^16 + x^12 + x^5 + 1), register preset to 0xFFFF, result complemented,
// sent low byte first.

namespace fcs_detail {
constexpr std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned value = n;
    for (int step = 0; step < 8; ++step) {
      value = (value & 1U) != 0 ? (value >> 1) ^ 0x8408U : value >> 1;
    }
    table[n] = static_cast<std::uint16_t>(value);
  }
  return table;
}
}  // namespace fcs_detail

// Entry n is n put through eight steps of the bit-wise register update.
inline constexpr std::array<std::uint16_t, 256> kFcsTable = fcs_detail::makeTable();

inline constexpr std::uint16_t kFcsPreset = 0xFFFF;

// One byte into the running register: one table look-up.
constexpr std::uint16_t fcsUpdate(std::uint16_t reg, std::uint8_t byte) {
  return static_cast<std::uint16_t>((reg >> 8) ^ kFcsTable[(reg ^ byte) & 0xFFU]);
}

// The FCS over count bytes, complemented and ready to send.
constexpr std::uint16_t fcsOf(const std::uint8_t* bytes, std::size_t count) {
  std::uint16_t reg = kFcsPreset;
  for (std::size_t k = 0; k < count; ++k) reg = fcsUpdate(reg, bytes[k]);
  return static_cast<std::uint16_t>(reg ^ 0xFFFFU);
}

static_assert(kFcsTable[0] == 0x0000);
static_assert(kFcsTable[1] == 0x1189);
static_assert(kFcsTable[128] == 0x8408);
static_assert(kFcsTable[255] == 0x0F78);
// The catalogue check value over the nine ASCII digits "123456789".
static_assert([] {
  constexpr std::uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  return fcsOf(kDigits, sizeof kDigits);
}() == 0x906E);

}  // namespace quorvel
