#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quorvel {

// Carries intervals from the capture (the only producer) to the run loop
// (the only consumer) without a lock. Each side writes only its own index
// and reads the other's once per call; release on the writer's index store
// and acquire on the other side's load order the slot access before it.
class IntervalRing {
 public:
  static constexpr std::uint16_t kSlots = 8192;
  static constexpr std::uint16_t kMask = kSlots - 1;

  // Only while no producer runs.
  void clear() {
    readIndex_.store(0, std::memory_order_relaxed);
    writeIndex_.store(0, std::memory_order_release);
  }

  // Returns true when the ring was full: the interval is dropped and nothing
  // changes. The ring keeps one slot free, so full and empty can be told apart.
  bool push(std::uint16_t interval) {
    const std::uint16_t write = writeIndex_.load(std::memory_order_relaxed);
    const std::uint16_t next = static_cast<std::uint16_t>((write + 1) & kMask);
    if (next == readIndex_.load(std::memory_order_acquire)) return true;
    slots_[write] = interval;
    writeIndex_.store(next, std::memory_order_release);
    return false;
  }

  // Returns true when the ring is empty; interval is then left untouched.
  bool pop(std::uint16_t& interval) {
    const std::uint16_t read = readIndex_.load(std::memory_order_relaxed);
    if (read == writeIndex_.load(std::memory_order_acquire)) return true;
    interval = slots_[read];
    readIndex_.store(static_cast<std::uint16_t>((read + 1) & kMask), std::memory_order_release);
    return false;
  }

  std::uint16_t readIndex() const { return readIndex_.load(std::memory_order_relaxed); }
  std::uint16_t writeIndex() const { return writeIndex_.load(std::memory_order_relaxed); }
  std::uint16_t size() const { return static_cast<std::uint16_t>((writeIndex() - readIndex()) & kMask); }

 private:
  // Each index on a cache line of its own: the two sides write different ones.
  alignas(64) std::atomic<std::uint16_t> readIndex_{0};
  alignas(64) std::atomic<std::uint16_t> writeIndex_{0};
  alignas(64) std::array<std::uint16_t, kSlots> slots_{};
};

}  // namespace quorvel
