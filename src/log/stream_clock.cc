/*
 * Splits the stream position into whole days since 1970-01-01 and the seconds left over, with no
 * time zone applied.
 */
#include "log/stream_clock.h"

#include <chrono>

namespace quorvel {

namespace {
constexpr std::uint64_t kSecondsPerDay = 86400;
}

CalendarDate StreamClock::date() {
  const auto days = static_cast<int>(positionSeconds() / kSecondsPerDay);
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

TimeOfDay StreamClock::timeOfDay() {
  // Position 90061 s is day 1, so date() gives 1970-01-02, and the remaining 3661 s give 01:01:01.
  const std::uint64_t s = positionSeconds() % kSecondsPerDay;
  return {static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60)};
}

}  // namespace quorvel
