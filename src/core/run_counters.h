#pragma once

#include <cstdint>

namespace quorvel {

// Counts of one run. good + crcErrors never exceeds total; the difference is
// the buffers of 17 bytes or more that were aborted or misaligned.
struct RunCounters {
  std::int32_t total = 0;
  std::int32_t good = 0;
  std::int32_t crcErrors = 0;
  // Of the good ones, those whose FCS matched only after a bit repair.
  std::int32_t repaired = 0;
};

// The FX.25 side of one receive chain: correlation tags found, and what
// became of the code blocks that followed. tags = recovered + dropped +
// cutShort, once no block is being gathered.
struct Fx25Counters {
  std::int32_t tags = 0;
  // Blocks whose corrected data held a frame with a good FCS.
  std::int32_t recovered = 0;
  // Symbols corrected in those blocks.
  std::int32_t symbolsCorrected = 0;
  // Too many errors to correct, or no good frame in the corrected data (a
  // tag with no block after it, a miscorrection): the bits went to the plain
  // receiver as they came.
  std::int32_t dropped = 0;
  // Ended by the end of the input before the block was complete.
  std::int32_t cutShort = 0;

  // Adds another channel's counts.
  Fx25Counters& operator+=(const Fx25Counters& other) {
    tags += other.tags;
    recovered += other.recovered;
    symbolsCorrected += other.symbolsCorrected;
    dropped += other.dropped;
    cutShort += other.cutShort;
    return *this;
  }
};

}  // namespace quorvel
