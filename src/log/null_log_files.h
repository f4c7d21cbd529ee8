#pragma once

#include <cstddef>

#include "log/clock.h"
#include "log/log_file.h"

namespace quorvel {

// A log that goes nowhere and a clock that stands still, for running the
// receive chain where only its work matters (benchmarks, fuzzing).
class NullLogFiles final : public LogFiles {
 public:
  bool exists(const char*) override { return false; }
  LogFile* openAppend(const char*, int&) override { return &file_; }
  LogFile* create(const char*, int&) override { return &file_; }
  LogFile* console() override { return &file_; }

 private:
  class NullFile final : public LogFile {
   public:
    int write(const char*, std::size_t) override { return 0; }
    int close() override { return 0; }
  };
  NullFile file_;
};

class ConstantClock final : public Clock {
 public:
  CalendarDate date() override { return {1994, 3, 5}; }
  TimeOfDay timeOfDay() override { return {14, 3, 27}; }
};

}  // namespace quorvel
