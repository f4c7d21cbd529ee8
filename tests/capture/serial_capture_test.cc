/*
 * Drives SerialCapture with a scripted port instead of hardware, so each test decides which stamps
 * and errors the capture thread sees. The test feeds wakes through script(), the capture takes
 * them one at a time in waitForChange(), and waitUntilIdle() tells the test when the ring can be
 * checked. A mutex and one condition variable join the two threads. The tests cover how stamps
 * turn into intervals, the count of dropped transitions, stopping, and the failure texts.
 */
#include "capture/serial_capture.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/interval_ring.h"
#include "platform/serial_device.h"

namespace quorvel {

namespace {

// Stands in for the port: answers the waits from a script, then blocks
// until cancelled. The first cancels can be made to go astray, as a signal
// does that arrives just before the thread blocks.
class ScriptedDevice : public SerialDevice {
 public:
  struct Wake {
    int error;
    DsrStamp stamp;
  };

  int openError = 0;
  int cancelsLost = 0;
  // The baseline for the first interval: with {1000, 5} here, a first wake of {1271, 6} is one
  // change after 271.
  DsrStamp atStart;
  std::string openedPath;

  void script(std::vector<Wake> wakes) {
    std::lock_guard<std::mutex> lock(mutex_);
    wakes_.insert(wakes_.end(), wakes.begin(), wakes.end());
    changed_.notify_all();
  }
  // Until the capture has taken the whole script and waits for more.
  void waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Both conditions are needed. An empty script alone is also true while the last wake is still
    // being handled, and idle_ alone stays true from the previous wait until the thread wakes for
    // newly scripted entries.
    changed_.wait(lock, [&] { return idle_ && wakes_.empty(); });
  }

  int open(const char* path) override {
    openedPath = path;
    return openError;
  }
  int sample(DsrStamp& now) override {
    now = atStart;
    return 0;
  }
  void enterWaiterThread() override {}
  int waitForChange(DsrStamp& wake) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Coming back here with nothing scripted means the capture has finished with the wake before,
    // so its pushes are already in the ring.
    idle_ = wakes_.empty();
    changed_.notify_all();
    changed_.wait(lock, [&] { return cancelled_ || !wakes_.empty(); });
    idle_ = false;
    // A cancel wins over wakes still queued, and cancelled_ is never reset, so one device serves
    // one run.
    if (cancelled_) return EINTR;
    const Wake w = wakes_.front();
    wakes_.pop_front();
    wake = w.stamp;
    return w.error;
  }
  void cancelWait() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelsLost > 0) {
      // A lost cancel leaves no trace: the waiting thread sleeps on until cancelWait is called
      // again.
      --cancelsLost;
      return;
    }
    cancelled_ = true;
    changed_.notify_all();
  }
  void close() override {}

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Wake> wakes_;
  bool idle_ = false;
  bool cancelled_ = false;
};

std::vector<std::uint16_t> drain(IntervalRing& ring) {
  std::vector<std::uint16_t> out;
  // pop returns true when the ring has nothing left, so the loop runs as long as it returns false.
  std::uint16_t v = 0;
  while (!ring.pop(v)) out.push_back(v);
  return out;
}

bool readable(int fd) {
  // A zero timeout makes poll report the present state without blocking.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// Ends the test program instead of hanging when stop does not end the
// thread: the stuck stop cannot be abandoned.
void stopWithin(SerialCapture& capture, std::chrono::seconds limit) {
  auto done = std::async(std::launch::async, [&] { capture.stop(); });
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fputs("stop did not end the capture thread\n", stderr);
    // Returning would not help: the destructor of a future from std::async waits for its task,
    // here the stuck stop.
    std::_Exit(1);
  }
}

TEST(SerialCapture, WakesBecomeIntervals) {
  struct Case {
    std::string_view name;
    DsrStamp atStart;
    std::vector<ScriptedDevice::Wake> wakes;
    std::vector<std::uint16_t> intervals;
  };
  // The second member of a stamp is a running count, and its difference, modulo 2^32, gives the
  // number of intervals: from 0xFFFFFFFF to 1 is two, hence 10 and one zero. After a saturated gap
  // the next interval still starts at the true time, 72867 - 72767 = 100. A wake with an unchanged
  // count does not move the start, so the 300 is measured from 0, not from 100.
  const Case cases[] = {
      {"one change per wake, first from the start", {1000, 5}, {{0, {1271, 6}}, {0, {1571, 7}}}, {271, 300}},
      {"changes missed between wakes become zeros", {0, 0}, {{0, {500, 3}}, {0, {600, 4}}}, {500, 0, 0, 100}},
      {"long gaps saturate", {0, 0}, {{0, {32767, 1}}, {0, {32767 + 40000, 2}}, {0, {72867, 3}}}, {32767, 32767, 100}},
      {"a wake without a DSR change pushes nothing", {0, 9}, {{0, {100, 9}}, {0, {300, 10}}}, {300}},
      {"the driver's counter wraps", {0, 0xFFFFFFFF}, {{0, {10, 1}}}, {10, 0}},
      {"a clock step back gives 0", {5000, 0}, {{0, {4000, 1}}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice device;
    device.atStart = c.atStart;
    IntervalRing ring;
    SerialCapture capture(device, ring, "/dev/ttyS1");
    capture.programTimer();
    capture.initUart();
    ring.clear();
    capture.start();
    device.script(c.wakes);
    device.waitUntilIdle();
    EXPECT_TRUE(readable(capture.wakeFd()));
    EXPECT_EQ(drain(ring), c.intervals);
    stopWithin(capture, std::chrono::seconds(10));
    // The EINTR that ends the cancelled wait must not be reported as a failure.
    EXPECT_EQ(capture.failure(), nullptr);
  }
}

// Every transition that finds the ring full is counted, the zeros for the
// changes missed between wakes as well (those beyond the ring's size
// without a try).
TEST(SerialCapture, TransitionsDroppedAtAFullRingAreCounted) {
  ScriptedDevice device;
  IntervalRing ring;
  SerialCapture capture(device, ring, "/dev/ttyS1");
  capture.initUart();
  ring.clear();
  capture.start();
  EXPECT_EQ(capture.lostTransitions(), 0u);
  device.script({{0, {500, 10000}}});  // one wake, 10000 changes
  device.waitUntilIdle();
  // The ring holds one less than kSlots. The wake yields 500 and 9999 zeros, and what does not fit
  // is lost.
  constexpr std::uint64_t kLost = 10000 - (IntervalRing::kSlots - 1);
  EXPECT_EQ(capture.lostTransitions(), kLost);
  EXPECT_EQ(drain(ring).size(), IntervalRing::kSlots - 1);
  device.script({{0, {600, 10001}}});
  device.waitUntilIdle();
  EXPECT_EQ(capture.lostTransitions(), kLost);
  // The dropped changes still moved the reference on: 600 - 500 is one interval of 100.
  EXPECT_EQ(drain(ring), (std::vector<std::uint16_t>{100}));
  stopWithin(capture, std::chrono::seconds(10));
}

TEST(SerialCapture, StopEndsTheThreadEvenWhenACancelGoesAstray) {
  ScriptedDevice device;
  // The first three cancels vanish, so stop must keep cancelling until the fourth gets through.
  device.cancelsLost = 3;
  IntervalRing ring;
  SerialCapture capture(device, ring, "/dev/ttyS0");
  capture.initUart();
  capture.start();
  // Makes sure the thread has reached its wait, where only a cancel can end it.
  device.waitUntilIdle();
  stopWithin(capture, std::chrono::seconds(10));
  // Nothing is pushed after stop.
  device.script({{0, {100, 1}}});
  EXPECT_TRUE(drain(ring).empty());
}

TEST(SerialCapture, OpenFailuresNameTheDeviceAndTheReason) {
  struct Case {
    int error;
    std::string_view text;
  };
  const Case cases[] = {
      {ENOENT, "cannot open serial device /dev/ttyUSB3: no such device"},
      {EACCES,
       "cannot open serial device /dev/ttyUSB3: permission denied (the user may need to be in the dialout group)"},
      {ENOTTY, "cannot open serial device /dev/ttyUSB3: not a serial port"},
      {EIO, "cannot open serial device /dev/ttyUSB3: no serial port answers there (input/output error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedDevice device;
    device.openError = c.error;
    IntervalRing ring;
    SerialCapture capture(device, ring, "/dev/ttyUSB3");
    capture.initUart();
    ASSERT_NE(capture.failure(), nullptr);
    EXPECT_EQ(std::string_view(capture.failure()), c.text);
    capture.start();  // does nothing
    capture.stop();
  }
}

TEST(SerialCapture, AFailedWaitIsAFailureAndWakesTheRunLoop) {
  struct Case {
    int error;
    std::string_view text;
  };
  const Case cases[] = {
      {EIO, "serial device /dev/ttyUSB0 disappeared during the run (Input/output error)"},
      {ENOTTY, "serial device /dev/ttyUSB0 cannot wait for DSR changes (Inappropriate ioctl for device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedDevice device;
    IntervalRing ring;
    SerialCapture capture(device, ring, "/dev/ttyUSB0");
    capture.initUart();
    capture.start();
    device.script({{0, {400, 1}}});
    device.waitUntilIdle();
    EXPECT_TRUE(capture.waitForIntervals(0));
    // Draining also leaves the ring empty, so the next waitForIntervals can return true only
    // because of the failure.
    EXPECT_EQ(drain(ring), (std::vector<std::uint16_t>{400}));
    // The run loop sleeps on the descriptor: the failure must wake it.
    device.script({{c.error, {}}});
    ASSERT_TRUE(capture.waitForIntervals(10000));
    ASSERT_NE(capture.failure(), nullptr);
    EXPECT_EQ(std::string_view(capture.failure()), c.text);
    stopWithin(capture, std::chrono::seconds(10));
  }
}

}  // namespace

}  // namespace quorvel
