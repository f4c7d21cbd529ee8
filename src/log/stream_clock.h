#pragma once

#include <cstdint>

#include "core/tick.h"
#include "log/clock.h"

namespace quorvel {

// The position in the input as a clock: the ticks of the intervals fed so
// far, counted from 1970-01-01 00:00:00. Logs stamped with it are the same
// on every run of the same input, whenever and wherever it runs.
class StreamClock final : public Clock {
 public:
  void advance(Tick interval) { position_ += interval; }
  // For inputs that know their position themselves (audio: the samples read).
  void setPositionTicks(std::uint64_t ticks) { position_ = ticks; }
  std::uint64_t positionTicks() const { return position_; }
  std::uint64_t positionSeconds() const { return position_ / static_cast<std::uint64_t>(kTickRate); }

  CalendarDate date() override;
  TimeOfDay timeOfDay() override;

 private:
  std::uint64_t position_ = 0;
};

}  // namespace quorvel
