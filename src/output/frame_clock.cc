#include "output/frame_clock.h"

#include <chrono>
#include <cstdio>

#include "core/tick.h"

namespace quorvel {

namespace {

class WallFrameClock final : public FrameClock {
 public:
  std::int64_t micros(const Frame& frame) override {
    static_cast<void>(frame);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::int64_t StreamFrameClock::positionMicros(const Frame& frame) {
  // Whole seconds first, so that no product overflows whatever the length
  // of the input.
  const std::int64_t seconds = frame.ticks / kTickRate;
  // Below kTickRate, so the product stays small. At a rate of 48000, say, 72000 ticks give 1
  // second and a rest of 24000, which adds 500000.
  const std::int64_t rest = frame.ticks % kTickRate;
  return seconds * 1'000'000 + rest * 1'000'000 / kTickRate;
}

FrameClock& wallFrameClock() {
  static WallFrameClock clock;
  return clock;
}

void appendIsoTime(std::string& out, std::int64_t micros) {
  using namespace std::chrono;
  const sys_time<microseconds> time{microseconds{micros}};
  // Rounds down, also before 1970, so the time of day is never negative: -1 microsecond becomes
  // 23:59:59.999 on 1969-12-31.
  const sys_days day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> t{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                static_cast<int>(t.seconds().count()), static_cast<int>(t.subseconds().count() / 1000));
  out += text;
}

}  // namespace quorvel
