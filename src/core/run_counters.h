#pragma once

#include <cstdint>

// Counts of one run. good + crcErrors never exceeds total; the difference is
// the buffers of 17 bytes or more that were aborted or misaligned.
struct RunCounters {
  std::int32_t total = 0;
  std::int32_t good = 0;
  std::int32_t crcErrors = 0;
};
