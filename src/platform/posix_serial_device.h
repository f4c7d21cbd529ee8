#pragma once

#include <memory>

#include "platform/serial_device.h"

// A Linux serial port (/dev/ttyS0, a USB adapter, ...): the wait is
// ioctl(TIOCMIWAIT) on DSR, the count of changes comes from TIOCGICOUNT,
// the stamp from CLOCK_MONOTONIC. cancelWait interrupts the blocked ioctl
// with a signal whose handler does nothing; the first open installs it.
std::unique_ptr<SerialDevice> makePosixSerialDevice();
