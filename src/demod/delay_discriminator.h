#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/overload_report.h"
#include "core/stage_contracts.h"
#include "core/tick.h"

namespace quorvel {

// The first demodulator stage: the squared audio XOR itself delayed by
// `delay` ticks. The intervals carry no level, and none is needed: the XOR is
// 1 exactly when an odd number of transitions lies within the last delay
// span. The window keeps the stretches between those transitions, and their
// count (from the indices) gives the output level without a scan.
//
// Time is absolute, from 0 at init, modulo 2^32 (a difference is right while
// it spans less than 2^31 ticks; the ones taken here span at most an
// interval and the delay). Each entry is kept as the moment the window's old
// end passes its end: the transition that ended it, plus the delay. So an
// interval costs one store, nothing is trimmed, and the stretches handed on
// are (from, to) pairs on the same clock as the entries, which the next
// stage shares: its position is always the discriminator's.
//
// Next: void feedSpan(std::uint8_t level, std::uint32_t from, std::uint32_t to),
// the output held at `level` from `from` to `to` (equal for an empty one).
// Report: void overload(std::string_view line); the virtual interface by
// default, the owner's own type where the call must inline.
template <SpanSink Next, OverloadSink Report = OverloadReport>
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
    now_ = 0;
    restart();
  }

  // d ticks have passed with the squared signal constant, ended by a
  // transition. Emits the XOR output for that time, in order; the spans
  // cover it exactly.
  void feedInterval(Tick d) { feed(&d, 1); }

  // A block of intervals, in order. The window's moving fields stay in
  // registers for the whole block, and so do the next stage's where it
  // offers a Held form (the sampler does); both are written back at the end.
  [[gnu::always_inline]] void feed(const Tick* intervals, std::size_t n) {
    if constexpr (requires { typename Next::Held; }) {
      typename Next::Held next(next_);
      feed(intervals, n, next);
      next.reached(now_);
    } else {
      feed(intervals, n, next_);
    }
  }

  // Read-only views for tests and diagnostics.
  std::uint16_t readIndex() const { return readIndex_; }
  std::uint16_t writeIndex() const { return writeIndex_; }
  std::uint16_t entryCount() const { return static_cast<std::uint16_t>((writeIndex_ - readIndex_) & kMask); }
  // What is left of an entry: the oldest is partly passed already.
  Tick duration(std::uint16_t slot) const {
    slot &= kMask;
    const std::uint32_t start = slot == readIndex_ ? now_ : passes_[(slot - 1) & kMask];
    return static_cast<Tick>(passes_[slot] - start);
  }
  Tick delay() const { return delay_; }
  std::uint32_t now() const { return now_; }

 private:
  // The window as at init, ending now: one entry, passed one delay on.
  void restart() {
    passes_[0] = now_ + delay_;
    readIndex_ = 0;
    writeIndex_ = 1;
  }

  template <typename Sink>
  [[gnu::always_inline]] void feed(const Tick* intervals, std::size_t n, Sink& next) {
    unsigned read = readIndex_;
    unsigned write = writeIndex_;
    std::uint32_t now = now_;
    for (const Tick* end = intervals + n; intervals != end; ++intervals) {
      const Tick d = *intervals;
      const std::uint32_t t = now + d;
      passes_[write] = t + delay_;
      write = (write + 1) & kMask;
      if (write == read) [[unlikely]] {
        // 32 entries, 31 transitions within one delay: the indices can no
        // longer tell full from empty, and the next store would land on the
        // oldest live entry. Start afresh with this interval as the first.
        report_.overload(kOverloadLine);
        now_ = now;
        restart();
        passes_[1] = t + delay_;
        read = 0;
        write = 2;
      }
      // While d passes at the new end, the old end passes older entries;
      // each one it passes leaves the window and flips the parity. An entry
      // passed exactly at t leaves with this interval; one more at t (an
      // empty entry) waits for the next.
      if (d != 0) {
        std::uint32_t from = now;
        for (;;) {
          const std::uint32_t pass = passes_[read];
          const unsigned leaves = static_cast<std::int32_t>(t - pass) >= 0 ? 1U : 0U;
          const std::uint32_t to = leaves != 0 ? pass : t;
          // The output level: 1 while the entries number an even count, so
          // it flips with every entry that comes or goes.
          next.feedSpan(static_cast<std::uint8_t>(~(write ^ read) & 1U), from, to);
          read = (read + leaves) & kMask;
          if (to == t) break;
          from = to;
        }
      }
      now = t;
    }
    readIndex_ = static_cast<std::uint16_t>(read);
    writeIndex_ = static_cast<std::uint16_t>(write);
    now_ = now;
  }

  std::array<std::uint32_t, kSlots> passes_{};
  std::uint32_t now_ = 0;  // the end of the last interval
  std::uint16_t readIndex_ = 0;
  std::uint16_t writeIndex_ = 1;
  Tick delay_ = 0;  // kept for the restart after an overload
  Next& next_;
  Report& report_;
};

}  // namespace quorvel
