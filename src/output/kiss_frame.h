#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// KISS framing (the serial protocol of TNCs, also spoken over TCP and
// pseudo-terminals): FEND, the command byte, the data with FEND and FESC
// escaped, FEND.
namespace kiss {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

// A command byte has room for sixteen ports, channels 1 to 16: a frame of a
// higher channel has no port of its own and is not sent as KISS.
inline constexpr unsigned kHighestChannel = 16;
inline constexpr const char* kNoPortLine = ": frames of channels above 16 are not sent, since KISS has sixteen ports";

// The command byte of a data frame: the TNC port in the high nibble,
// command 0 (data) in the low one. Ports are channel - 1.
inline std::uint8_t dataCommand(std::uint8_t channel) {
  return static_cast<std::uint8_t>(((channel - 1U) & 0x0FU) << 4);
}

// Replaces out with one data frame holding the AX.25 frame (without FCS) of
// channel. The command byte is escaped too: port 12 makes it 0xC0. False,
// out untouched, for a channel above kHighestChannel, which has no port.
bool encodeDataFrame(std::uint8_t channel, std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out);

}  // namespace kiss

}  // namespace quorvel
