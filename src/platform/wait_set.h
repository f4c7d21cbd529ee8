#pragma once

#include <array>
#include <cstddef>

namespace quorvel {

// Descriptors that a run sleeps on, each watched for reading and, where
// asked, for writing; after wait() it tells which are ready. Fixed capacity,
// nothing allocated.
class WaitSet {
 public:
  static constexpr std::size_t kCapacity = 80;
  static constexpr std::size_t kNone = kCapacity;

  void clear() { count_ = 0; }
  // The entry's index, or kNone when the set is full (not watched then).
  // read false: only a hang-up or an error is reported (a socket whose peer
  // has stopped sending, which would read as ready at every wait).
  std::size_t add(int fd, bool write = false, bool read = true);
  std::size_t size() const { return count_; }

  // Sleeps until an entry is ready, timeoutMs passes (-1: no limit) or a
  // signal handler runs. 0, or the errno value (EINTR after a signal).
  int wait(int timeoutMs);
  // A read will not block: data, the end, or an error to collect.
  bool readable(std::size_t index) const;
  // A write will not block, or will fail at once.
  bool writable(std::size_t index) const;

 private:
  struct Entry {
    int fd;
    bool write;
    bool read;
    bool readable;
    bool writable;
  };
  std::array<Entry, kCapacity> entries_{};
  std::size_t count_ = 0;
};

// Work a run does while it waits for input: the descriptors it needs
// watched (listening sockets, clients, a pseudo-terminal) and what to do
// when they are ready. serveReady() gets the set that addWaits() filled and
// a wait() found ready; both never block.
class IdleService {
 public:
  virtual ~IdleService() = default;
  virtual void addWaits(WaitSet& set) = 0;
  virtual void serveReady(const WaitSet& set) = 0;
  // The longest a wait may sleep before serveReady() has work of its own
  // (a client's time running out, a pause ending), in ms; -1: no limit.
  virtual int timeoutMs() const { return -1; }
};

// Adds service's descriptors (when there is one) to the caller's set, waits
// as WaitSet::wait does (no longer than the service allows) and serves what
// is ready, also when the wait timed out. The caller's entries come
// first and keep their indices.
int waitServing(WaitSet& set, IdleService* service, int timeoutMs);

}  // namespace quorvel
