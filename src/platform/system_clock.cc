#include <ctime>

#include "log/clock.h"

namespace quorvel {

namespace {

// Local time; the date and the time of day are read separately, each from
// the clock of that moment.
class SystemClock : public Clock {
 public:
  CalendarDate date() override {
    const std::tm t = now();
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
  }
  TimeOfDay timeOfDay() override {
    const std::tm t = now();
    return {t.tm_hour, t.tm_min, t.tm_sec};
  }

 private:
  static std::tm now() {
    const std::time_t seconds = std::time(nullptr);
    std::tm t{};
    // localtime_r fails only for times beyond its year range: keep the epoch.
    if (localtime_r(&seconds, &t) == nullptr) t = std::tm{0, 0, 0, 1, 0, 70, 0, 0, 0, 0, nullptr};
    return t;
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace quorvel
