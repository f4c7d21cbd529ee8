#pragma once

namespace quorvel {

// The system clock as the log's time stamps need it.
struct CalendarDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};

struct TimeOfDay {
  int hours;    // 0..23
  int minutes;  // 0..59
  int seconds;  // 0..59 (60 in a leap second)
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual CalendarDate date() = 0;
  virtual TimeOfDay timeOfDay() = 0;
};

// Local date and time of the machine.
Clock& systemClock();

}  // namespace quorvel
