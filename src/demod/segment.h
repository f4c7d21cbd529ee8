#pragma once

#include <cstdint>

#include "core/tick.h"

namespace quorvel {

// One stretch of the discriminator's output: a level held for a duration.
// It lives only for the call that hands it on.
struct Segment {
  std::uint8_t level;  // 0 or 1
  Tick duration;
};

}  // namespace quorvel
