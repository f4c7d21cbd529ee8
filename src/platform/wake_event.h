#pragma once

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
  // signal handler runs. True when it was signalled.
  bool wait(int timeoutMs);

 private:
  int fd_ = -1;
};
