/*
 * Keeps a wake-up as the counter of a non-blocking eventfd: signal() adds one, and drain() reads
 * the whole count and so resets it to zero. Several signals before a drain therefore make one
 * wake. Until open() has succeeded, signal() does nothing and drain() and wait() return false at
 * once.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/wake_event.h"

namespace quorvel {

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

int WakeEvent::open() {
  if (fd_ >= 0) return 0;
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ < 0 ? errno : 0;
}

void WakeEvent::signal() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // EAGAIN only at a count near 2^64: it is readable then anyway.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool WakeEvent::drain() {
  if (fd_ < 0) return false;
  std::uint64_t count = 0;
  ssize_t n;
  // With the count at zero the read fails with EAGAIN instead of blocking, and the result is
  // false.
  while ((n = ::read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof count) && count != 0;
}

bool WakeEvent::wait(int timeoutMs, IdleService* service) {
  if (fd_ < 0) return false;
  WaitSet set;
  set.add(fd_);
  // Index 0 is this event because it was added before the service's descriptors.
  if (waitServing(set, service, timeoutMs) != 0 || !set.readable(0)) return false;
  return drain();
}

}  // namespace quorvel
