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

  // Appends d ticks at `level` (any value other than 0 counts as 1) and trims
  // as much from the old end.
  void push(std::uint8_t level, Tick d) {
    store(level, d);
    if (writeIndex_ == readIndex_) {
      // 64 pieces: the indices can no longer tell full from empty, and the
      // next store would land on the oldest live piece. Start afresh and
      // take this piece as the fresh filter's first.
      report_.overload(kOverloadLine);
      init(window_);
      store(level, d);
    }
    // highSum may stand above the window by at most d until the trim below
    // takes the same amount off the old end; 16-bit wrap keeps it exact.
    if (level != 0) highSum_ = static_cast<Tick>(highSum_ + d);
    while (d != 0) {
      Tick& oldest = durations_[readIndex_];
      if (d < oldest) {
        oldest = static_cast<Tick>(oldest - d);
        if (levels_[readIndex_] != 0) highSum_ = static_cast<Tick>(highSum_ - d);
        d = 0;
      } else {
        d = static_cast<Tick>(d - oldest);
        if (levels_[readIndex_] != 0) highSum_ = static_cast<Tick>(highSum_ - oldest);
        readIndex_ = static_cast<std::uint16_t>((readIndex_ + 1) & kMask);
      }
    }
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
  void store(std::uint8_t level, Tick d) {
    durations_[writeIndex_] = d;
    levels_[writeIndex_] = level;
    writeIndex_ = static_cast<std::uint16_t>((writeIndex_ + 1) & kMask);
  }

  std::array<Tick, kSlots> durations_{};
  std::array<std::uint8_t, kSlots> levels_{};
  std::uint16_t readIndex_ = 0;
  std::uint16_t writeIndex_ = 1;
  Tick highSum_ = 0;
  Tick window_ = 0;  // kept for the restart after an overload
  OverloadReport& report_;
};
