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
    // Worked on in locals: the stores into the level bytes could alias any
    // field as far as the compiler knows, which would reload them each time.
    // highSum may stand above the window by at most d until the trim below
    // takes the same amount off the old end; 16-bit wrap keeps it exact.
    // The level tests are masks rather than branches: the levels of the
    // pieces are data, and a mispredicted branch costs more than the add.
    Tick sum = static_cast<Tick>(highSum_ + (d & levelMask(level)));
    std::uint16_t read = readIndex_;
    // A push mostly cuts the oldest piece or removes one and cuts the next:
    // two trimming steps without a branch, then the loop for the rare rest,
    // so the varying number of steps costs no mispredicted loop exit.
    trimStep(d, read, sum);
    trimStep(d, read, sum);
    while (d != 0) trimStep(d, read, sum);
    readIndex_ = read;
    highSum_ = sum;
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
  static constexpr Tick levelMask(std::uint8_t level) { return level != 0 ? 0xFFFF : 0; }

  // One step of trimming d ticks from the old end: the oldest piece is cut
  // (d shorter) or removed whole (d at least as long). Nothing at all once d
  // is 0, so an empty oldest piece stays until a push reaches it.
  void trimStep(Tick& d, std::uint16_t& read, Tick& sum) {
    const Tick oldest = durations_[read];
    const bool whole = d != 0 && d >= oldest;
    const Tick taken = whole ? oldest : d;
    durations_[read] = static_cast<Tick>(oldest - (whole ? 0 : d));
    sum = static_cast<Tick>(sum - (taken & levelMask(levels_[read])));
    d = static_cast<Tick>(d - taken);
    read = static_cast<std::uint16_t>((read + (whole ? 1 : 0)) & kMask);
  }

  void store(std::uint8_t level, Tick d) {
    const std::uint16_t write = writeIndex_;
    durations_[write] = d;
    levels_[write] = level;
    writeIndex_ = static_cast<std::uint16_t>((write + 1) & kMask);
  }

  std::array<Tick, kSlots> durations_{};
  std::array<std::uint8_t, kSlots> levels_{};
  std::uint16_t readIndex_ = 0;
  std::uint16_t writeIndex_ = 1;
  Tick highSum_ = 0;
  Tick window_ = 0;  // kept for the restart after an overload
  OverloadReport& report_;
};
