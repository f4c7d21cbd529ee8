#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/overload_report.h"
#include "core/tick.h"

// Moving sum of the discriminator's output over the last `window` ticks,
// exact to the tick: it holds the pieces of constant level that make up the
// window and the running sum of the high ones, so the high time at any moment
// is one load. Pieces are consecutive stretches of one continuous signal.
//
// Every push trims as much from the old end as it appends. How many old
// pieces a trim passes is random on noise, so each trim mispredicts its
// loop's exit once; the trims are therefore put off and done in one go when
// the high time is needed (a caller's settle(), before a sample) or the ring
// nears full. Trimming a and then b leaves the live pieces exactly as
// trimming a + b does, so nothing outside can tell: every accessor shows the
// settled window. (Only a dead slot, which no one reads, may keep a
// different stale duration.)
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
    pending_ = 0;
  }

  // The fields that every push moves (readIndex, writeIndex, highSum, and
  // the ticks still to trim), held in registers while a caller makes a run
  // of pushes: loaded by ends(), written back by setEnds(). In between, the
  // filter's own copies are stale; the arrays are always current.
  struct Ends {
    unsigned read;
    unsigned write;
    unsigned sum;      // only its low 16 bits count
    unsigned pending;  // ticks pushed and not yet trimmed
  };
  Ends ends() const { return {readIndex_, writeIndex_, highSum_, pending_}; }
  void setEnds(const Ends& ends) {
    readIndex_ = static_cast<std::uint16_t>(ends.read);
    writeIndex_ = static_cast<std::uint16_t>(ends.write);
    highSum_ = static_cast<Tick>(ends.sum);
    pending_ = ends.pending;
  }

  // Appends d ticks at `level` (any value other than 0 counts as 1) and trims
  // as much from the old end.
  void push(std::uint8_t level, Tick d) {
    Ends ends = this->ends();
    push(ends, level, d);
    settle(ends);
    setEnds(ends);
  }

  // The same on ends held by the caller, with the trim put off: the sum
  // counts only once settle() has run.
  [[gnu::always_inline]] void push(Ends& ends, std::uint8_t level, Tick d) {
    // The slots of the pieces still to trim must stay untouched, and the
    // overload test below needs the settled read index: both hold once the
    // pieces since read, settled or not, number fewer than 62.
    if (((ends.write - ends.read) & kMask) >= kSlots - 2) [[unlikely]] settle(ends);
    const unsigned write = ends.write;
    durations_[write] = d;
    levels_[write] = level;
    ends.write = (write + 1) & kMask;
    if (ends.write == ends.read) [[unlikely]] {
      setEnds(ends);
      restartWith(level, d);
      ends = this->ends();
    }
    ends.sum += d & levelMask(level);
    ends.pending += d;
  }

  // Takes the ticks pushed since the last settle off the old end: the oldest
  // pieces that fit go, an exact fit included, and the first one that does
  // not fit is shortened.
  [[gnu::always_inline]] void settle(Ends& ends) {
    unsigned sum = ends.sum;
    unsigned read = ends.read;
    unsigned left = ends.pending;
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
    ends.pending = 0;
  }

  // Ticks of level 1 within the window, 0..window.
  Tick highTime() const { return static_cast<Tick>(settled().sum); }

  // Read-only views for tests and diagnostics, of the settled window.
  std::uint16_t readIndex() const { return static_cast<std::uint16_t>(settled().read); }
  std::uint16_t writeIndex() const { return writeIndex_; }
  Tick duration(std::uint16_t slot) const {
    const Settled view = settled();
    slot &= kMask;
    return slot == view.read ? view.oldest : durations_[slot];
  }
  std::uint8_t level(std::uint16_t slot) const { return levels_[slot & kMask]; }
  Tick window() const { return window_; }

 private:
  static constexpr unsigned levelMask(std::uint8_t level) { return level != 0 ? ~0U : 0U; }

  // What settle() would make of the stored fields, worked out on a copy so
  // that these views change nothing.
  struct Settled {
    unsigned read;
    unsigned sum;
    Tick oldest;  // the duration of the slot at read
  };
  Settled settled() const {
    BoxcarFilter copy(*this);
    Ends ends = copy.ends();
    copy.settle(ends);
    return {ends.read, ends.sum, copy.durations_[ends.read]};
  }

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
  unsigned pending_ = 0;
  OverloadReport& report_;
};
