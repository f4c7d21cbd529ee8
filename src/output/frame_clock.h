#pragma once

#include <cstdint>
#include <string>

#include "core/frame.h"

namespace quorvel {

// When a frame was heard, for the outputs that stamp it finer than the
// log's seconds (JSON, a capture file, TNC2 time stamps): microseconds since
// 1970-01-01 00:00:00 UTC.
class FrameClock {
 public:
  virtual ~FrameClock() = default;
  virtual std::int64_t micros(const Frame& frame) = 0;
};

// The frame's position in the input (the tick time of its closing flag),
// counted from 1970-01-01 00:00:00 as the log's stream clock counts it.
class StreamFrameClock final : public FrameClock {
 public:
  std::int64_t micros(const Frame& frame) override { return positionMicros(frame); }
  static std::int64_t positionMicros(const Frame& frame);
};

// The time of day when the frame is handed on, right after its closing flag.
FrameClock& wallFrameClock();

// "2026-12-22T14:03:27.123Z": ISO 8601 in UTC, the milliseconds cut off.
void appendIsoTime(std::string& out, std::int64_t micros);

}  // namespace quorvel
