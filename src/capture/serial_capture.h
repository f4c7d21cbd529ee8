#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "capture/interval_ring.h"
#include "capture/transition_capture.h"
#include "core/port_config.h"
#include "platform/serial_device.h"
#include "platform/wake_event.h"

namespace quorvel {

// The transition capture on Linux: a thread blocked on the serial device
// until DSR changes, which stamps each wake with the monotonic clock and
// pushes the ticks since the previous change into the ring. The ring and
// the wake descriptor are all it shares with the run loop.
//
// The driver counts DSR changes; when k of them happened since the last
// wake (the thread was not waiting when some came), the interval goes first
// and k - 1 intervals of 0 follow, so the number of transitions, which the
// discriminator's parity depends on, stays right. Intervals longer than
// 32767 ticks are delivered as 32767.
class SerialCapture : public TransitionCapture {
 public:
  // path names the device in failure texts too.
  SerialCapture(SerialDevice& device, IntervalRing& ring, std::string path);
  ~SerialCapture() override;
  SerialCapture(const SerialCapture&) = delete;
  SerialCapture& operator=(const SerialCapture&) = delete;

  // The kernel's clock times the transitions: there is no timer to program.
  void programTimer() override {}
  // Opens and configures the device; a failure shows in failure().
  void initUart() override;
  void start() override;
  // Ends the capture thread; nothing is pushed afterwards.
  void stop() override;
  int wakeFd() const override { return wake_.fd(); }
  // For a run loop that has no other descriptor to watch: sleeps until
  // intervals were pushed or the capture failed, timeoutMs passes or a
  // signal handler runs. True when woken by the capture. The descriptors of
  // service, when there is one, are served meanwhile.
  bool waitForIntervals(int timeoutMs, IdleService* service = nullptr) { return wake_.wait(timeoutMs, service); }
  const char* failure() const override;
  std::uint64_t lostTransitions() const override { return lost_.load(std::memory_order_relaxed); }

  const std::string& path() const { return path_; }

 private:
  void captureLoop();
  void pushWake(const DsrStamp& wake);
  // Keeps the first failure only: it is the cause, later ones follow from it.
  void fail(const char* what, int error);

  SerialDevice& device_;
  IntervalRing& ring_;
  const std::string path_;
  WakeEvent wake_;
  bool opened_ = false;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  // The thread's state, written only by the thread once it runs.
  std::int64_t lastTicks_ = 0;
  std::uint32_t lastChanges_ = 0;
  std::atomic<std::uint64_t> lost_{0};  // written by the thread only
  // failureText_ is complete before failed_ is set (release).
  std::atomic<bool> failed_{false};
  char failureText_[256] = {};
  std::mutex doneMutex_;
  std::condition_variable doneSignal_;
  bool done_ = false;
};

// The Linux device of a COM port: COM1 is /dev/ttyS0, COM2 /dev/ttyS1. Null
// for any other port.
const char* serialDeviceFor(const PortConfig& port);

}  // namespace quorvel
