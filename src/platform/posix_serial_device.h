#pragma once

#include <memory>

#include "platform/serial_device.h"

namespace quorvel {

// A Linux serial port (/dev/ttyS0, a USB adapter, ...): the wait is
// ioctl(TIOCMIWAIT) on DSR, the count of changes comes from TIOCGICOUNT,
// the stamp from CLOCK_MONOTONIC. cancelWait interrupts the blocked ioctl
// with a signal whose handler does nothing; the first open installs it.
//
// The system consoles are the names listed in consoleList (the kernel's
// list, "tty0 ttyS0" and the like, each a device under /dev): a device that
// is one of them is refused without being opened.
std::unique_ptr<SerialDevice> makePosixSerialDevice(const char* consoleList = "/sys/class/tty/console/active");

// Puts the open port's settings and modem lines back at once; only
// async-signal-safe calls, for a signal handler that ends the program.
void restoreSerialPortForExit();

}  // namespace quorvel
