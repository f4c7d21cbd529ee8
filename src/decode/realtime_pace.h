#pragma once

#include <cstdint>

#include "platform/wait_set.h"

namespace quorvel {

// A recording read at its own pace rather than as fast as it can be:
// before the input's position runs ahead of the time since start(), the
// reader waits, the outputs served meanwhile, so that clients see the frames
// as a live receiver would give them.
class RealtimePace {
 public:
  void start();
  // Waits until seconds of the input have passed since start(); at once
  // when they have. A stop signal ends the wait early.
  void waitFor(double seconds, IdleService* service);

 private:
  std::int64_t startNanos_ = 0;
};

}  // namespace quorvel
