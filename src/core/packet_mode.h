#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/tick.h"

namespace quorvel {

// One row of the packet-type menu: three reference frequencies in Hz whose
// periods are the discriminator delay, the boxcar window and half a bit.
struct PacketMode {
  std::int16_t number;
  std::string_view menuLine;
  std::uint16_t delayHz;
  std::uint16_t windowHz;
  std::uint16_t halfBitHz;
};

inline constexpr std::array<PacketMode, 3> kPacketModes{{
    {1, "1.  HF packet.  700 Hz center, +/- 100 Hz dev.", 400, 350, 600},
    {2, "2. VHF packet. 1700 Hz center, +/- 400 Hz dev.", 1360, 1133, 2400},
    {3, "3. VHF packet. 1700 Hz center, +/- 500 Hz dev.", 2266, 1133, 2400},
}};

// The mode row for a menu number, or nothing when the number is not on the menu.
inline std::optional<PacketMode> findPacketMode(std::int32_t number) {
  for (const PacketMode& mode : kPacketModes) {
    if (mode.number == number) return mode;
  }
  return std::nullopt;
}

// 9600-baud scrambled baseband (the receiver's discriminator audio as it
// is, no tones): a packet type of quorvel-decode and quorvel-gen beside the
// menu's three, which the monitor's menu does not offer. No delay and no
// window: its demodulator reads the line level from the crossings alone.
inline constexpr PacketMode kG3ruhMode{4, "4. VHF/UHF 9600 baud G3RUH", 0, 0, 19200};

// A menu mode or the baseband one, by number.
inline std::optional<PacketMode> findDecodeMode(std::int32_t number) {
  if (number == kG3ruhMode.number) return kG3ruhMode;
  return findPacketMode(number);
}

// The demodulator's three durations, in ticks; for the baseband mode the
// bit in 1/256 ticks as well (0 for the menu's modes), since a bit of 124.3
// ticks rounded to whole ticks would lose a quarter of a percent.
struct DemodTiming {
  Tick delayTicks;
  Tick windowTicks;
  Tick halfBitTicks;
  std::uint32_t basebandBitFine = 0;
};

// kTickRate / hz in floating point, rounded to nearest with halves away from
// zero. This is the program's only floating-point arithmetic on the receive
// side; it runs once per run, before capture starts.
inline Tick ticksForFrequency(std::uint16_t hz) {
  return static_cast<Tick>(std::lround(static_cast<double>(kTickRate) / static_cast<double>(hz)));
}

inline DemodTiming deriveTiming(const PacketMode& mode) {
  if (mode.delayHz == 0) {
    const double bitHz = mode.halfBitHz / 2.0;
    return {0, 0, ticksForFrequency(mode.halfBitHz),
            static_cast<std::uint32_t>(std::lround(256.0 * static_cast<double>(kTickRate) / bitHz))};
  }
  return {ticksForFrequency(mode.delayHz), ticksForFrequency(mode.windowHz), ticksForFrequency(mode.halfBitHz), 0};
}

}  // namespace quorvel
