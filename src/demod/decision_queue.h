#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/overload_report.h"
#include "core/stage_contracts.h"
#include "core/tick.h"

namespace quorvel {

// Holds the demodulator's output back while it works off a block of
// intervals: the sampler's bit decisions for the stage after it, and the
// overload lines of the discriminator and the filter, in the order they came.
// So the loop over the block calls nothing (a frame's end with its checks and
// output, an overload line) and keeps what moves with every Segment in
// registers; flush() hands everything on after the block.
//
// Each decision keeps the end of the interval that made it, on the
// discriminator's clock (32 bits, from 0 at init); the owner's clock (what a
// frame closed by it is stamped with) is worked out from that only when the
// block is flushed, by the owner's Clock, so the loop keeps no clock of its
// own. flush() sets the owner's clock to a decision's time before the stage
// after takes it, and to the end of the block at the end. A stage that takes
// runs of decisions in bulk (feedRun, see Fx25Receiver) gets them so, and the
// clock is set only for the decisions it takes one by one: those where
// something can happen that reads the clock (a flag, a tag); none of the
// decisions of a run reads it.
//
// Clock: std::int64_t at(std::uint32_t intervalEnd), asked in the order of
// the decisions; std::int64_t end(std::size_t taken), the owner's clock
// after the part of `taken` intervals.
// The owner's clock over a part as the sum of its intervals, which the
// discriminator's clock follows modulo 2^32 (a part spans far less: the
// queue fills within some 10^5 ticks of signal).
template <typename First>  // First: std::uint32_t now(), the discriminator's clock
struct SumClock {
  std::int64_t base;    // the owner's clock before the part
  std::uint32_t start;  // the discriminator's then
  const First& first;
  std::int64_t at(std::uint32_t intervalEnd) const { return base + static_cast<std::uint32_t>(intervalEnd - start); }
  std::int64_t end(std::size_t) const { return at(first.now()); }
};

template <LevelSink Next>
class DecisionQueue {
 public:
  // One interval makes at most 72 decisions (65535 ticks at two samples per
  // 928 ticks, the shortest pair of spacings in any mode) and 5 overload
  // lines (the discriminator's, and one of the filter's for every 62 of its
  // at most 186 pieces); the first stage ends a block after the interval
  // that left the queue nearlyFull(), so the queue never fills. The room
  // above that, 176 decisions, is how many the first stage's loop makes
  // before it stops for a flush: at 48 the stops cost the chain about 5%;
  // twice this capacity is no faster, four times slower (the arrays crowd
  // the first level cache).
  static constexpr std::size_t kMostPerInterval = 80;
  static constexpr std::size_t kCapacity = 256;

  DecisionQueue(Next& next, OverloadReport& report, std::int64_t& clock)
      : next_(next), report_(report), clock_(clock) {}

  // True when the queue is nearlyFull() after it. The count is read once:
  // the level's byte store could be any field's, so it would otherwise be
  // read again.
  // The margin of the decision fed next (see setMarginOut).
  void feedMargin(std::uint32_t margin) { margins_[count_] = static_cast<std::uint8_t>(margin < 254 ? margin : 254); }
  // Where each decision's margin is written just before it is handed on;
  // nullptr (the default): nowhere.
  void setMarginOut(std::uint8_t* out) { marginOut_ = out; }

  bool feedLevel(std::uint8_t level, std::uint32_t intervalEnd) {
    const std::size_t count = count_;
    assert(count < kCapacity);
    ticks_[count] = intervalEnd;
    levels_[count] = level;
    count_ = count + 1;
    return count + 1 > kCapacity - kMostPerInterval;
  }

  // The demodulator stages' report: the line waits its turn.
  void overload(std::string_view line) {
    assert(count_ < kCapacity);
    lines_[count_] = line;
    levels_[count_] = kOverloadEntry;
    ++count_;
  }

  bool nearlyFull() const { return count_ > kCapacity - kMostPerInterval; }

  template <typename Clock>
  void flush(Clock& clock, std::size_t taken) {
    // A stage that takes runs of levels in bulk gets them so (with their
    // margins, when they go on); a level that needs to be fed alone (where a
    // flag or a tag completes) is, with its time and margin set.
    if constexpr (requires(const std::uint8_t* levels, std::size_t n) { next_.feedRun(levels, n, levels); }) {
      flushRuns(clock);
      count_ = 0;
      clock_ = clock.end(taken);
      return;
    }
    for (std::size_t i = 0; i < count_; ++i) {
      if (levels_[i] == kOverloadEntry) [[unlikely]] {
        report_.overload(lines_[i]);
      } else {
        clock_ = clock.at(ticks_[i]);
        if (marginOut_ != nullptr) *marginOut_ = margins_[i];
        next_.feedLevel(levels_[i]);
      }
    }
    count_ = 0;
    clock_ = clock.end(taken);
  }

  // Feeds a block of intervals to the first stage in parts that fit,
  // flushing after each: feedPart(intervals, n) is the first stage's feed,
  // which returns how many it took. A part's clock: makeClock(intervals),
  // made before the part is fed.
  template <typename FeedPart, typename MakeClock>
  [[gnu::always_inline]] void feedBlock(FeedPart feedPart, const Tick* intervals, std::size_t n, MakeClock makeClock) {
    for (;;) {
      auto clock = makeClock(intervals);
      const std::size_t taken = feedPart(intervals, n);
      flush(clock, taken);
      if (taken == n) return;
      intervals += taken;
      n -= taken;
    }
  }

  std::size_t pending() const { return count_; }

 private:
  static constexpr std::uint8_t kOverloadEntry = 2;

  template <typename Clock>
  void flushRuns(Clock& clock) {
    std::size_t i = 0;
    while (i < count_) {
      if (levels_[i] == kOverloadEntry) [[unlikely]] {
        report_.overload(lines_[i++]);
        continue;
      }
      const void* overload = std::memchr(&levels_[i], kOverloadEntry, count_ - i);
      const std::size_t end =
          overload == nullptr ? count_
                              : static_cast<std::size_t>(static_cast<const std::uint8_t*>(overload) - levels_.data());
      while (i < end) {
        i += next_.feedRun(&levels_[i], end - i, marginOut_ != nullptr ? &margins_[i] : nullptr);
        if (i == end) break;
        clock_ = clock.at(ticks_[i]);
        if (marginOut_ != nullptr) *marginOut_ = margins_[i];
        next_.feedLevel(levels_[i]);
        ++i;
      }
    }
  }

  std::array<std::uint32_t, kCapacity> ticks_{};
  std::array<std::string_view, kCapacity> lines_{};
  std::array<std::uint8_t, kCapacity> levels_{};
  std::array<std::uint8_t, kCapacity> margins_{};
  std::uint8_t* marginOut_ = nullptr;
  std::size_t count_ = 0;
  Next& next_;
  OverloadReport& report_;
  std::int64_t& clock_;
};

}  // namespace quorvel
