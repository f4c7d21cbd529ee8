#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/overload_report.h"
#include "demod/segment.h"
#include "core/tick.h"

// The first demodulator stage: the squared audio XOR itself delayed by
// `delay` ticks. The intervals carry no level, and none is needed: the XOR is
// 1 exactly when an odd number of transitions lies within the last delay
// span. The window keeps the stretches between those transitions (their
// durations add up to the delay) and a running count of them, so the output
// level is known without a scan.
//
// Next: void feedSegment(Segment). Report: void overload(std::string_view
// line); the virtual interface by default, the owner's own type where the
// call must inline.
template <typename Next, typename Report = OverloadReport>
class DelayDiscriminator {
 public:
  static constexpr std::uint16_t kSlots = 32;
  static constexpr std::uint16_t kMask = kSlots - 1;
  static constexpr std::string_view kOverloadLine = "Fatal: Modem FIFO overloaded !";

  DelayDiscriminator(Next& next, Report& report) : next_(next), report_(report) {}

  // One entry as long as the delay: the signal before the first interval
  // counts as a stretch without transitions.
  void init(Tick delay) {
    delay_ = delay;
    readIndex_ = 0;
    durations_[0] = delay;
    writeIndex_ = 1;
    entryCount_ = 1;
  }

  // d ticks have passed with the squared signal constant, ended by a
  // transition. Emits the XOR output for that time, in order; the durations
  // of the Segments add up to d.
  void feedInterval(Tick d) { feed(&d, 1); }

  // A block of intervals, in order. The window's moving fields stay in
  // registers for the whole block, and so do the next stage's where it
  // offers a Held form (the sampler does); both are written back at the end.
  [[gnu::always_inline]] void feed(const Tick* intervals, std::size_t n) {
    feed(intervals, n, [](Tick) { return true; });
  }
  // The same, asking each(d) as every interval d comes in, before its
  // Segments (the owner's clock: the frames it completes end then): false
  // ends the block before d. Returns how many intervals were taken.
  template <typename Each>
  [[gnu::always_inline]] std::size_t feed(const Tick* intervals, std::size_t n, Each each) {
    if constexpr (requires { typename Next::Held; }) {
      typename Next::Held next(next_);
      return feed(intervals, n, next, each);
    } else {
      return feed(intervals, n, next_, each);
    }
  }

  // Read-only views for tests and diagnostics.
  std::uint16_t readIndex() const { return readIndex_; }
  std::uint16_t writeIndex() const { return writeIndex_; }
  std::uint16_t entryCount() const { return entryCount_; }
  Tick duration(std::uint16_t slot) const { return durations_[slot & kMask]; }
  Tick delay() const { return delay_; }

 private:
  template <typename Sink, typename Each>
  [[gnu::always_inline]] std::size_t feed(const Tick* intervals, std::size_t n, Sink& next, Each& each) {
    unsigned read = readIndex_;
    unsigned write = writeIndex_;
    // The output level: 1 while the entries number an even count, so it
    // flips with every entry that comes or goes. The count itself follows
    // from the indices, from 1 to 31 between calls.
    auto level = static_cast<std::uint8_t>(~entryCount_ & 1U);
    const Tick* const start = intervals;
    for (const Tick* end = intervals + n; intervals != end; ++intervals) {
      Tick d = *intervals;
      if (!each(d)) break;
      durations_[write] = d;
      write = (write + 1) & kMask;
      if (write == read) [[unlikely]] {
        // 32 entries, 31 transitions within one delay: the indices can no
        // longer tell full from empty, and the next store would land on the
        // oldest live entry. Start afresh with this interval as the first.
        report_.overload(kOverloadLine);
        durations_[0] = delay_;
        durations_[1] = d;
        read = 0;
        write = 2;
        level = 0;
      }
      level ^= 1;
      // While d passes at the new end, the old end moves over as much older
      // signal; each old transition it passes leaves the window and flips the
      // parity. The level is taken before that removal.
      while (d != 0) {
        const Tick oldest = durations_[read];
        if (d < oldest) {
          // The old end stays inside the oldest entry: the last Segment.
          durations_[read] = static_cast<Tick>(oldest - d);
          next.feedSegment(Segment{level, d});
          break;
        }
        // The oldest entry is used up, an exact fit included: it leaves.
        next.feedSegment(Segment{level, oldest});
        d = static_cast<Tick>(d - oldest);
        read = (read + 1) & kMask;
        level ^= 1;
      }
    }
    readIndex_ = static_cast<std::uint16_t>(read);
    writeIndex_ = static_cast<std::uint16_t>(write);
    entryCount_ = static_cast<std::uint16_t>((write - read) & kMask);
    return static_cast<std::size_t>(intervals - start);
  }

  std::array<Tick, kSlots> durations_{};
  std::uint16_t readIndex_ = 0;
  std::uint16_t writeIndex_ = 1;
  std::uint16_t entryCount_ = 1;
  Tick delay_ = 0;  // kept for the restart after an overload
  Next& next_;
  Report& report_;
};
