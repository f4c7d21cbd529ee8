#pragma once

#include <cstdint>

#include "core/packet_mode.h"
#include "core/run_counters.h"

namespace quorvel {

// The receive chain as the run control sees it: intervals in, frames in the
// log out. The production chain is run/pipeline.h; tests put fakes here.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // Starts afresh for one run: the discriminator with the delay, the sampler
  // and its filter with the window and half bit, the HDLC receiver hunting
  // for a flag with all counters at zero.
  virtual void init(const DemodTiming& timing, std::uint8_t logBadFrames) = 0;
  // Consumes one interval completely; every frame it completes has been
  // counted and, where due, printed to the log before it returns.
  virtual void feedInterval(Tick interval) = 0;
  // The input has ended: whatever the chain still holds back is worked off.
  virtual void finish() {}
  virtual RunCounters counters() const = 0;
};

}  // namespace quorvel
