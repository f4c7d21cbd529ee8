#pragma once

#include "platform/wait_set.h"

namespace quorvel {

// A file descriptor that one thread makes readable and another waits on
// (an eventfd): the capture thread signals it after pushing intervals, the
// run loop polls it while the ring is empty and drains it when it wakes.
class WakeEvent {
 public:
  WakeEvent() = default;
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  ~WakeEvent();

  // 0 or an errno value.
  int open();
  int fd() const { return fd_; }
  // Safe from any thread; a signal while readable keeps it readable.
  void signal();
  // True when it had been signalled since the last drain.
  bool drain();
  // Sleeps until it is signalled (then drains it), timeoutMs passes or a
  // signal handler runs. True when it was signalled. The descriptors of
  // service, when there is one, are served meanwhile.
  bool wait(int timeoutMs, IdleService* service = nullptr);

 private:
  int fd_ = -1;
};

}  // namespace quorvel
