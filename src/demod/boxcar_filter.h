#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/overload_report.h"
#include "core/tick.h"

// Moving sum of the discriminator's output over the last `window` ticks,
// exact to the tick: the high time at any moment is the cumulative high time
// now less the cumulative high time one window ago.
//
// The ring holds the pieces of constant level by their absolute end time and
// the cumulative high time at that end; the slot before the oldest piece
// holds where that piece began. So a push is two stores and nothing is
// trimmed on the way: the read index only moves forward, over the pieces
// that have left the window, when the high time is asked for (a caller's
// settle(), at each sample) or when the ring nears full. Where the old end
// stands needs no field of its own: it is the position less the window.
//
// Times and sums are modulo 2^32: a difference is right as long as it spans
// less than 2^31 ticks, and every one taken here spans at most the window
// and a push.
//
// Report: void overload(std::string_view line); the virtual interface by
// default, the owner's own type where the call must inline.
template <typename Report = OverloadReport>
class BoxcarFilter {
 public:
  static constexpr std::uint16_t kSlots = 64;
  static constexpr std::uint16_t kMask = kSlots - 1;
  static constexpr std::string_view kOverloadLine = "Fatal: Filter FIFO overloaded !";

  explicit BoxcarFilter(Report& report) : report_(report) {}

  // The window starts as one piece of its whole length at level 0: before the
  // first push the input counts as low.
  void init(Tick window) {
    window_ = window;
    Ends ends{0, 0, 0};
    restart(ends);
    setEnds(ends);
  }

  // The fields that every push moves, held in registers while a caller makes
  // a run of pushes: loaded by ends(), written back by setEnds(). In between,
  // the filter's own copies are stale; the arrays, the read index and the
  // slot that is full are always current.
  struct Ends {
    std::uint32_t position;  // absolute end of the newest piece
    std::uint32_t high;      // cumulative high time at `position`
    unsigned write;          // next free slot
  };
  Ends ends() const { return {position_, high_, writeIndex_}; }
  void setEnds(const Ends& ends) {
    position_ = ends.position;
    high_ = ends.high;
    writeIndex_ = static_cast<std::uint16_t>(ends.write);
  }

  // Appends d ticks at `level` (any value other than 0 counts as 1).
  void push(std::uint8_t level, Tick d) {
    Ends ends = this->ends();
    push(ends, levelMask(level), ends.position + d);
    setEnds(ends);
  }

  // The same on ends held by the caller: a piece from the position up to
  // `end`, high where `mask` is all ones, low where it is 0.
  [[gnu::always_inline]] void push(Ends& ends, std::uint32_t mask, std::uint32_t end) {
    // Storing into the slot before `read` would overwrite where the oldest
    // piece begins; first see how many pieces are really left.
    if (ends.write == full_) [[unlikely]] makeRoom(ends);
    ends.high += (end - ends.position) & mask;
    ends_[ends.write] = end;
    highs_[ends.write] = ends.high;
    ends.write = (ends.write + 1) & kMask;
    ends.position = end;
  }

  // Moves the read index over the pieces that have left the window and
  // returns the high time, 0..window. The old end stands at position less
  // the window; a piece that ends there has left, unless it is an empty one
  // (the old end passes it only once it moves on).
  [[gnu::always_inline]] Tick settle(const Ends& ends) {
    const Settled s = settled(ends);
    readIndex_ = static_cast<std::uint16_t>(s.read);
    full_ = static_cast<std::uint16_t>((s.read - 1) & kMask);
    return s.high;
  }

  // Ticks of level 1 within the window, 0..window.
  Tick highTime() const { return settled(ends()).high; }

  // Read-only views for tests and diagnostics, of the settled window.
  std::uint16_t readIndex() const { return static_cast<std::uint16_t>(settled(ends()).read); }
  std::uint16_t writeIndex() const { return writeIndex_; }
  Tick duration(std::uint16_t slot) const {
    slot &= kMask;
    const std::uint32_t start = slot == readIndex() ? position_ - window_ : ends_[(slot - 1) & kMask];
    return static_cast<Tick>(ends_[slot] - start);
  }
  std::uint8_t level(std::uint16_t slot) const {
    slot &= kMask;
    return highs_[slot] != highs_[(slot - 1) & kMask] ? 1 : 0;
  }
  Tick window() const { return window_; }
  std::uint32_t position() const { return position_; }

 private:
  static constexpr std::uint32_t levelMask(std::uint8_t level) { return level != 0 ? ~0U : 0U; }

  struct Settled {
    unsigned read;
    Tick high;
  };
  // Where the read index gets to and the high time then, without moving it.
  [[gnu::always_inline]] Settled settled(const Ends& ends) const {
    const std::uint32_t oldEnd = ends.position - window_;
    std::size_t read = readIndex_;
    while (static_cast<std::int32_t>(ends_[read] - oldEnd) < 0) read = (read + 1) & kMask;
    if (ends_[read] == oldEnd && ends_[(read - 1) & kMask] != oldEnd) [[unlikely]] read = (read + 1) & kMask;
    // The cumulative high time at the old end, within the oldest piece: its
    // start's, plus the part of it already passed if it is high.
    const std::size_t start = (read - 1) & kMask;
    const std::uint32_t highGain = highs_[read] - highs_[start];
    const std::uint32_t passed = oldEnd - ends_[start];
    return {static_cast<unsigned>(read),
            static_cast<Tick>(ends.high - highs_[start] - (highGain < passed ? highGain : passed))};
  }

  // One piece of the window's length at level 0 ending at the position; the
  // cumulative high time goes on from where it stands.
  void restart(Ends& ends) {
    ends_[kMask] = ends.position - window_;
    highs_[kMask] = ends.high;
    ends_[0] = ends.position;
    highs_[0] = ends.high;
    readIndex_ = 0;
    full_ = kMask;
    ends.write = 1;
  }

  // The ring holds 63 pieces since `read`. If all of them are still in the
  // window, the next one is the 64th: the indices could no longer tell full
  // from empty. Start afresh and let the push store its piece as the fresh
  // filter's first. Inline, so that no call lies in the caller's loop and
  // the ends stay in its registers.
  [[gnu::always_inline]] void makeRoom(Ends& ends) {
    settle(ends);
    if (ends.write != full_) return;
    report_.overload(kOverloadLine);
    restart(ends);
  }

  std::array<std::uint32_t, kSlots> ends_{};
  std::array<std::uint32_t, kSlots> highs_{};
  std::uint32_t position_ = 0;
  std::uint32_t high_ = 0;
  std::uint16_t readIndex_ = 0;
  std::uint16_t writeIndex_ = 1;
  std::uint16_t full_ = kMask;
  Tick window_ = 0;  // kept for the restart after an overload
  Report& report_;
};
