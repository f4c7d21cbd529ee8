#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "capture/interval_ring.h"
#include "capture/serial_capture.h"
#include "input/interval_source.h"
#include "platform/serial_device.h"

namespace quorvel {

// A live serial port: DSR transitions timed by the Linux capture, as the
// monitor times them. The capture starts when the source is made (check
// failure(): a device that cannot be opened sets it) and runs until a stop
// signal or a failure of the device; the intervals pushed before either are
// all delivered first, and only then does failure() tell.
class SerialIntervalSource final : public IntervalSource {
 public:
  explicit SerialIntervalSource(const std::string& device);
  ~SerialIntervalSource() override;
  SerialIntervalSource(const SerialIntervalSource&) = delete;
  SerialIntervalSource& operator=(const SerialIntervalSource&) = delete;

  std::size_t read(Tick* out, std::size_t capacity) override;
  std::string_view failure() const override;
  void serveWhileWaiting(IdleService* service) override { service_ = service; }
  std::uint64_t lostTransitions() const override { return capture_.lostTransitions(); }

 private:
  std::size_t take(Tick* out, std::size_t capacity);

  std::unique_ptr<SerialDevice> device_;
  IntervalRing ring_;
  SerialCapture capture_;
  IdleService* service_ = nullptr;
  bool stopped_ = false;
  bool failureShown_ = false;
};

}  // namespace quorvel
