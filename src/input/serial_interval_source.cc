#include "input/serial_interval_source.h"

#include "platform/posix_serial_device.h"
#include "platform/stop_signals.h"

namespace quorvel {

namespace {

// Bounds the sleep, so a stop signal that comes just before it is seen.
constexpr int kWaitMs = 200;

}  // namespace

SerialIntervalSource::SerialIntervalSource(const std::string& device)
    : device_(makePosixSerialDevice()), capture_(*device_, ring_, device) {
  capture_.programTimer();
  capture_.initUart();
  ring_.clear();
  capture_.start();
  // A device that could not be opened or read pushed nothing.
  failureShown_ = capture_.failure() != nullptr;
}

SerialIntervalSource::~SerialIntervalSource() { capture_.stop(); }

std::string_view SerialIntervalSource::failure() const {
  const char* text = capture_.failure();
  return failureShown_ && text != nullptr ? text : std::string_view();
}

std::size_t SerialIntervalSource::take(Tick* out, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && !ring_.pop(out[n])) ++n;
  return n;
}

std::size_t SerialIntervalSource::read(Tick* out, std::size_t capacity) {
  for (;;) {
    // The capture pushed its last intervals before its failure showed:
    // once they are taken, the failure is told.
    const bool failed = capture_.failure() != nullptr;
    if (const std::size_t n = take(out, capacity); n > 0 || stopped_) return n;
    if (failed) {
      failureShown_ = true;
      return 0;
    }
    if (stopRequested()) {
      capture_.stop();
      stopped_ = true;
      continue;
    }
    capture_.waitForIntervals(kWaitMs, service_);
  }
}

}  // namespace quorvel
