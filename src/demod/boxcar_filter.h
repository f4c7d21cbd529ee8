#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "demod/overload_report.h"
#include "run/tick.h"

// Moving sum of the discriminator's output over the last `window` ticks,
// exact to the tick: it holds the pieces of constant level that make up the
// window and the running sum of the high ones, so the high time at any moment
// is one load. Pieces are consecutive stretches of one continuous signal.
class BoxcarFilter {
 public:
  static constexpr std::uint16_t kSlots = 64;
  static constexpr std::uint16_t kMask = kSlots - 1;
  static constexpr std::string_view kOverloadLine = "Fatal: Filter FIFO overloaded !";

  explicit BoxcarFilter(OverloadReport& report) : report_(report) {}

  // The window starts as one piece of its whole length at level 0: before the
  // first push the input counts as low.
  void init(Tick window) {
    window_ = window;
    readIndex_ = 0;
    durations_[0] = window;
    levels_[0] = 0;
    writeIndex_ = 1;
    highSum_ = 0;
  }

  // The fields that every push moves (readIndex, writeIndex, highSum), held
  // in registers while a caller makes a run of pushes: loaded by ends(),
  // written back by setEnds(). In between, the filter's own copies are
  // stale; the arrays are always current.
  struct Ends {
    unsigned read;
    unsigned write;
    unsigned sum;  // only its low 16 bits count
  };
  Ends ends() const { return {readIndex_, writeIndex_, highSum_}; }
  void setEnds(const Ends& ends) {
    readIndex_ = static_cast<std::uint16_t>(ends.read);
    writeIndex_ = static_cast<std::uint16_t>(ends.write);
    highSum_ = static_cast<Tick>(ends.sum);
  }

  // Appends d ticks at `level` (any value other than 0 counts as 1) and trims
  // as much from the old end.
  void push(std::uint8_t level, Tick d) {
    Ends ends = this->ends();
    push(ends, level, d);
    setEnds(ends);
  }

  // The same on ends held by the caller.
  [[gnu::always_inline]] void push(Ends& ends, std::uint8_t level, Tick d) {
    const unsigned write = ends.write;
    durations_[write] = d;
    levels_[write] = level;
    ends.write = (write + 1) & kMask;
    if (ends.write == ends.read) [[unlikely]] {
      setEnds(ends);
      restartWith(level, d);
      ends = this->ends();
    }
    unsigned sum = ends.sum + (d & levelMask(level));
    unsigned read = ends.read;
    unsigned left = d;
    while (left != 0) {
      const unsigned oldest = durations_[read];
      const unsigned mask = levelMask(levels_[read]);
      if (left < oldest) {
        durations_[read] = static_cast<Tick>(oldest - left);
        sum -= left & mask;
        break;
      }
      sum -= oldest & mask;
      left -= oldest;
      read = (read + 1) & kMask;
    }
    ends.read = read;
    ends.sum = sum;
  }

  // Ticks of level 1 within the window, 0..window.
  Tick highTime() const { return highSum_; }

  // Read-only views for tests and diagnostics.
  std::uint16_t readIndex() const { return readIndex_; }
  std::uint16_t writeIndex() const { return writeIndex_; }
  Tick duration(std::uint16_t slot) const { return durations_[slot & kMask]; }
  std::uint8_t level(std::uint16_t slot) const { return levels_[slot & kMask]; }
  Tick window() const { return window_; }

 private:
  static constexpr unsigned levelMask(std::uint8_t level) { return level != 0 ? ~0U : 0U; }

  // 64 pieces: the indices can no longer tell full from empty, and the next
  // store would land on the oldest live piece. Start afresh and take this
  // piece as the fresh filter's first. Out of line: the push stays tight.
  [[gnu::noinline, gnu::cold]] void restartWith(std::uint8_t level, Tick d) {
    report_.overload(kOverloadLine);
    init(window_);
    durations_[1] = d;
    levels_[1] = level;
    writeIndex_ = 2;
  }

  std::array<Tick, kSlots> durations_{};
  std::array<std::uint8_t, kSlots> levels_{};
  std::uint16_t readIndex_ = 0;
  std::uint16_t writeIndex_ = 1;
  Tick highSum_ = 0;
  Tick window_ = 0;  // kept for the restart after an overload
  OverloadReport& report_;
};
