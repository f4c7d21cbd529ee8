#pragma once

#include <cstdint>

namespace quorvel {

// One tick is one period of the PC interval timer's input clock. Intervals
// between transitions are counted in ticks, 0..32767 as the capture delivers
// them; the receive path does 16-bit modular arithmetic on them.
using Tick = std::uint16_t;

// Ticks per second. Every frequency of the mode table is turned into ticks
// with this value (not with the timer's nominal 1,193,182 Hz), and the Linux
// capture and the audio front end convert seconds with it too.
inline constexpr std::int32_t kTickRate = 1193350;

}  // namespace quorvel
