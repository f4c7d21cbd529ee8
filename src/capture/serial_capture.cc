#include "capture/serial_capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quorvel {

namespace {

constexpr std::int64_t kMaxInterval = 32767;

// How long stop waits for the thread before it repeats the cancel: a cancel
// can reach the thread just before it blocks and be missed.
constexpr std::chrono::milliseconds kCancelRepeat{2};

const char* openReason(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    case EACCES:
    case EPERM:
      return "permission denied (the user may need to be in the dialout group)";
    case ENOTTY:
      return "not a serial port";
    case EIO:
      return "no serial port answers there (input/output error)";
    case EBUSY:
      return "the device is busy";
    case kErrorSystemConsole:
      return "it is the active system console (/sys/class/tty/console/active), which is not "
             "touched";
    default:
      return std::strerror(error);
  }
}

const char* runFailure(int error) {
  switch (error) {
    case EIO:
    case ENODEV:
    case ENXIO:
      return "disappeared during the run";
    case ENOTTY:
    case EINVAL:
      // Some USB adapters' drivers cannot wait for a modem-line change.
      return "cannot wait for DSR changes";
    default:
      return "failed during the run";
  }
}

}  // namespace

SerialCapture::SerialCapture(SerialDevice& device, IntervalRing& ring, std::string path)
    : device_(device), ring_(ring), path_(std::move(path)) {}

SerialCapture::~SerialCapture() {
  stop();
  if (opened_) device_.close();
}

void SerialCapture::fail(const char* what, int error) {
  if (failed_.load(std::memory_order_relaxed)) return;
  if (what == nullptr) {
    std::snprintf(failureText_, sizeof failureText_, "cannot open serial device %s: %s", path_.c_str(),
                  openReason(error));
  } else {
    std::snprintf(failureText_, sizeof failureText_, "serial device %s %s (%s)", path_.c_str(), what,
                  std::strerror(error));
  }
  failed_.store(true, std::memory_order_release);
}

const char* SerialCapture::failure() const { return failed_.load(std::memory_order_acquire) ? failureText_ : nullptr; }

void SerialCapture::initUart() {
  if (opened_ || failure() != nullptr) return;
  if (const int error = wake_.open(); error != 0) {
    fail("cannot get a wake-up descriptor", error);
    return;
  }
  if (const int error = device_.open(path_.c_str()); error != 0) {
    fail(nullptr, error);
    return;
  }
  opened_ = true;
}

void SerialCapture::start() {
  if (!opened_ || failure() != nullptr || thread_.joinable()) return;
  DsrStamp now;
  if (const int error = device_.sample(now); error != 0) {
    fail("cannot be read", error);
    return;
  }
  // The first interval is measured from here, as the hardware capture
  // measures it from the count latched at its start.
  lastTicks_ = now.ticks;
  lastChanges_ = now.dsrChanges;
  lost_.store(0, std::memory_order_relaxed);
  stopRequested_.store(false, std::memory_order_relaxed);
  done_ = false;
  thread_ = std::thread(&SerialCapture::captureLoop, this);
}

void SerialCapture::stop() {
  if (!thread_.joinable()) return;
  stopRequested_.store(true, std::memory_order_release);
  std::unique_lock<std::mutex> lock(doneMutex_);
  while (!done_) {
    device_.cancelWait();
    doneSignal_.wait_for(lock, kCancelRepeat);
  }
  lock.unlock();
  thread_.join();
}

void SerialCapture::captureLoop() {
  device_.enterWaiterThread();
  while (!stopRequested_.load(std::memory_order_acquire)) {
    DsrStamp wake;
    const int error = device_.waitForChange(wake);
    if (error == EINTR) continue;
    if (error != 0) {
      fail(runFailure(error), error);
      break;
    }
    pushWake(wake);
  }
  // Also after a failure: the run loop wakes and finds it.
  wake_.signal();
  std::lock_guard<std::mutex> lock(doneMutex_);
  done_ = true;
  doneSignal_.notify_all();
}

void SerialCapture::pushWake(const DsrStamp& wake) {
  // Modulo 2^32, so a wrap of the driver's counter does no harm.
  const std::uint32_t changes = wake.dsrChanges - lastChanges_;
  // A wake without a DSR change (another line): the next interval still
  // runs from the last change.
  if (changes == 0) return;
  const std::int64_t elapsed = std::clamp<std::int64_t>(wake.ticks - lastTicks_, 0, kMaxInterval);
  std::uint64_t lost = ring_.push(static_cast<std::uint16_t>(elapsed)) ? 1 : 0;
  // More zeros than the ring holds would all be dropped: those are counted
  // as lost without trying.
  const std::uint32_t zeros = std::min<std::uint32_t>(changes - 1, IntervalRing::kSlots);
  lost += changes - 1 - zeros;
  for (std::uint32_t i = 0; i < zeros; ++i) lost += ring_.push(0) ? 1 : 0;
  if (lost != 0) lost_.store(lost_.load(std::memory_order_relaxed) + lost, std::memory_order_relaxed);
  lastTicks_ = wake.ticks;
  lastChanges_ = wake.dsrChanges;
  wake_.signal();
}

const char* serialDeviceFor(const PortConfig& port) {
  if (port.basePort == kCom1.basePort) return "/dev/ttyS0";
  if (port.basePort == kCom2.basePort) return "/dev/ttyS1";
  return nullptr;
}

}  // namespace quorvel
