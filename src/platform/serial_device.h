#pragma once

#include <cstdint>

namespace quorvel {

// The calls the Linux serial capture makes of a serial device, so that a
// test can stand in for the port. Each call returns 0 or an errno value.

// A moment seen on the port: the monotonic time in ticks (1/kTickRate s,
// 64-bit, never wraps) and the number of DSR changes the driver has counted
// since the device was opened (modulo 2^32).
struct DsrStamp {
  std::int64_t ticks = 0;
  std::uint32_t dsrChanges = 0;
};

// What open() returns for a device that is the active system console: it is
// refused before it is opened, so the console is never touched.
inline constexpr int kErrorSystemConsole = -1;

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Opens the device and sets it up for the capture: 1200 baud, 8 data bits,
  // no parity, 1 stop bit, DTR on, RTS off. ENOTTY: it is no serial port
  // with modem-line counters; kErrorSystemConsole: it is the active system
  // console. The settings and modem lines it had are put back by close(),
  // also after an open that failed once the device was open.
  virtual int open(const char* path) = 0;
  // The time and the DSR change count now.
  virtual int sample(DsrStamp& now) = 0;
  // Called once on the capture thread before its first wait: raises the
  // thread's scheduling priority where the system allows it.
  virtual void enterWaiterThread() = 0;
  // Blocks until DSR changes, then stamps the wake. EINTR: woken by
  // cancelWait (or another interruption) without a stamp.
  virtual int waitForChange(DsrStamp& wake) = 0;
  // From another thread: makes the wait in progress return EINTR soon. A
  // wait that was about to begin can miss it, so the caller repeats it
  // until the waiter has gone.
  virtual void cancelWait() = 0;
  virtual void close() = 0;
};

}  // namespace quorvel
