#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/overload_report.h"
#include "core/tick.h"

// Holds the demodulator's output back while it works off a block of
// intervals: the sampler's bit decisions for the stage after it, and the
// overload lines of the discriminator and the filter, in the order they came.
// So the loop over the block calls nothing (a frame's end with its checks and
// output, an overload line) and keeps what moves with every Segment in
// registers; flush() hands everything on after the block.
//
// Each decision keeps the owner's clock as it stood when the decision was
// made: the time of the interval that made it, which is what a frame closed
// by it is stamped with. flush() sets the clock back to each decision's time
// while the stage after runs, and restores it at the end.
template <typename Next>  // Next: void feedLevel(std::uint8_t level)
class DecisionQueue {
 public:
  // One interval makes at most 72 decisions (65535 ticks at two samples per
  // 928 ticks, the shortest pair of spacings in any mode) and 5 overload
  // lines (the discriminator's, and one of the filter's for every 62 of its
  // at most 186 pieces); feedBlock() ends a block early unless that much room
  // is left, so the queue never fills.
  static constexpr std::size_t kMostPerInterval = 80;
  static constexpr std::size_t kCapacity = 128;

  DecisionQueue(Next& next, OverloadReport& report, std::int64_t& clock)
      : next_(next), report_(report), clock_(clock) {}

  void feedLevel(std::uint8_t level) {
    assert(count_ < kCapacity);
    ticks_[count_] = clock_;
    levels_[count_] = level;
    ++count_;
  }

  // The demodulator stages' report: the line waits its turn.
  void overload(std::string_view line) {
    assert(count_ < kCapacity);
    lines_[count_] = line;
    levels_[count_] = kOverloadEntry;
    ++count_;
  }

  void flush() {
    const std::int64_t now = clock_;
    for (std::size_t i = 0; i < count_; ++i) {
      if (levels_[i] == kOverloadEntry) [[unlikely]] {
        report_.overload(lines_[i]);
      } else {
        clock_ = ticks_[i];
        next_.feedLevel(levels_[i]);
      }
    }
    count_ = 0;
    clock_ = now;
  }

  // Feeds a block of intervals to the first stage (the discriminator's
  // feed(intervals, n, each)) in parts that fit, flushing after each;
  // each(d) as every interval d is taken.
  template <typename First, typename Each>
  void feedBlock(First& first, const Tick* intervals, std::size_t n, Each each) {
    for (;;) {
      const std::size_t taken = first.feed(intervals, n, [this, &each](Tick d) {
        if (count_ > kCapacity - kMostPerInterval) return false;
        each(d);
        return true;
      });
      flush();
      if (taken == n) return;
      intervals += taken;
      n -= taken;
    }
  }

  std::size_t pending() const { return count_; }

 private:
  static constexpr std::uint8_t kOverloadEntry = 2;

  std::array<std::int64_t, kCapacity> ticks_{};
  std::array<std::string_view, kCapacity> lines_{};
  std::array<std::uint8_t, kCapacity> levels_{};
  std::size_t count_ = 0;
  Next& next_;
  OverloadReport& report_;
  std::int64_t& clock_;
};
