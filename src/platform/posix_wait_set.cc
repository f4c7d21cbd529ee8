/*
 * Turns the entries into a new pollfd array at each wait and stores the outcome as two flags per
 * entry, which callers look up by the index add() gave them. waitServing() puts an IdleService
 * around one such wait: its descriptors join the set first, and it is served only if the wait had
 * no error.
 */
#include <poll.h>

#include <cerrno>

#include "platform/wait_set.h"

namespace quorvel {

std::size_t WaitSet::add(int fd, bool write, bool read) {
  if (count_ == kCapacity) return kNone;
  entries_[count_] = {fd, write, read, false, false};
  return count_++;
}

int WaitSet::wait(int timeoutMs) {
  std::array<pollfd, kCapacity> fds{};
  for (std::size_t i = 0; i < count_; ++i) {
    fds[i] = {entries_[i].fd, static_cast<short>((entries_[i].read ? POLLIN : 0) | (entries_[i].write ? POLLOUT : 0)),
              0};
  }
  const int n = ::poll(fds.data(), static_cast<nfds_t>(count_), timeoutMs);
  const int error = n < 0 ? errno : 0;
  for (std::size_t i = 0; i < count_; ++i) {
    // A wait that failed or timed out clears both flags, so no result of an earlier wait lingers.
    const short got = n > 0 ? fds[i].revents : short{0};
    // A hang-up or an error is for the reader to find out, and makes a
    // write fail at once.
    entries_[i].readable = (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    entries_[i].writable = entries_[i].write && (got & (POLLOUT | POLLHUP | POLLERR)) != 0;
  }
  return error;
}

bool WaitSet::readable(std::size_t index) const { return index < count_ && entries_[index].readable; }

bool WaitSet::writable(std::size_t index) const { return index < count_ && entries_[index].writable; }

int waitServing(WaitSet& set, IdleService* service, int timeoutMs) {
  if (service != nullptr) {
    service->addWaits(set);
    const int limit = service->timeoutMs();
    // The shorter limit wins and a negative one means none: -1 with limit 200 gives 200, 500 with
    // -1 stays 500.
    if (limit >= 0 && (timeoutMs < 0 || limit < timeoutMs)) timeoutMs = limit;
  }
  const int error = set.wait(timeoutMs);
  if (error == 0 && service != nullptr) service->serveReady(set);
  return error;
}

}  // namespace quorvel
