#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/overload_report.h"
#include "core/stage_contracts.h"
#include "core/tick.h"

namespace quorvel {

// Moving sum of the discriminator's output over the last `window` ticks,
// exact to the tick: the high time at any moment is the cumulative high time
// now less the cumulative high time one window ago.
//
// The ring holds the pieces of constant level by their absolute end time and
// the cumulative high time at that end; the slot before the oldest piece
// holds where that piece began. So a push is two stores and nothing is
// trimmed on the way: the read index only moves forward, over the pieces
// that have left the window, when the high time is asked for (at each
// sample) or when the window may be full. Where the old end stands needs no
// field of its own: it is the position less the window.
//
// The sampler cuts pieces at its instants and pushes both parts, so a cut
// counts as a piece towards the window's capacity. The count is taken only
// when the pieces added since the last count could have filled the window:
// when the write index reaches `full_`, the slot it would stand at with the
// window full.
//
// Times and sums are modulo 2^32: a difference is right as long as it spans
// less than 2^31 ticks, and every one taken here spans at most the window
// and a push.
//
// Report: void overload(std::string_view line); the virtual interface by
// default, the owner's own type where the call must inline.
template <OverloadSink Report = OverloadReport>
class BoxcarFilter {
 public:
  static constexpr std::uint16_t kSlots = 64;
  static constexpr std::uint16_t kMask = kSlots - 1;
  // 64 pieces would be one too many for the ring to tell full from empty.
  static constexpr unsigned kMostPieces = kSlots - 1;
  static constexpr std::string_view kOverloadLine = "Fatal: Filter FIFO overloaded !";

  explicit BoxcarFilter(Report& report) : report_(report) {}

  // The window starts as one piece of its whole length at level 0: before the
  // first push the input counts as low.
  void init(Tick window) {
    window_ = window;
    Ends ends{0, 0};
    std::uint32_t from = 0;
    restart(ends, 0, from, 0);
    setEnds(ends, 0);
  }

  // The fields that every push moves, held in registers while a caller makes
  // a run of pushes: loaded by ends(), written back by setEnds() with the
  // position reached. In between, the filter's own copies are stale, and the
  // caller keeps the position (the end of the newest piece, which its own
  // clock knows); the arrays, the indices and the room are always current.
  struct Ends {
    std::uint32_t high;  // cumulative high time at the end of the newest piece
    unsigned write;      // next free slot
  };
  Ends ends() const { return {high_, writeIndex_}; }
  void setEnds(const Ends& ends, std::uint32_t position) {
    high_ = ends.high;
    writeIndex_ = static_cast<std::uint16_t>(ends.write);
    position_ = position;
  }

  // Appends d ticks at `level` (any value other than 0 counts as 1).
  void push(std::uint8_t level, Tick d) {
    Ends ends = this->ends();
    std::uint32_t from = position_;
    push(ends, levelMask(level), from, position_ + d);
    setEnds(ends, position_ + d);
  }

  // The same on ends held by the caller: a piece from `from`, where the
  // newest one ends, up to `to`, high where `mask` is all ones, low where it
  // is 0. An overload restarts the window at `from`.
  [[gnu::always_inline]] void push(Ends& ends, std::uint32_t mask, std::uint32_t& from, std::uint32_t to) {
    if (ends.write == full_) [[unlikely]]
      makeRoom(ends, mask, from);
    ends.high += (to - from) & mask;
    ends_[ends.write] = to;
    highs_[ends.write] = ends.high;
    ends.write = (ends.write + 1) & kMask;
  }

  // The high time, 0..window, of the window ending at `at`, inside the piece
  // from `from` (the newest one's end) that is at `mask` up to `at`; moves
  // the read index over the pieces that have left the window.
  [[gnu::always_inline]] Tick highAt(const Ends& ends, std::uint32_t mask, std::uint32_t from, std::uint32_t at) {
    const std::uint32_t oldEnd = at - window_;
    if (static_cast<std::int32_t>(oldEnd - from) >= 0) [[unlikely]] {
      // The window lies inside that piece: every stored one has left.
      readIndex_ = static_cast<std::uint16_t>(ends.write);
      return static_cast<Tick>(window_ & mask);
    }
    const Settled s = settled(oldEnd);
    readIndex_ = static_cast<std::uint16_t>(s.read);
    return static_cast<Tick>(ends.high + ((at - from) & mask) - s.highAtOldEnd);
  }

  // Ticks of level 1 within the window, 0..window.
  Tick highTime() const { return static_cast<Tick>(high_ - settled(position_ - window_).highAtOldEnd); }

  // The pieces in the window, oldest first, as the window's steps keep them:
  // f(duration, level) for each.
  template <typename F>
  void forEachPiece(F f) const {
    const std::uint32_t oldEnd = position_ - window_;
    const Settled s = settled(oldEnd);
    std::uint32_t start = oldEnd;
    for (std::size_t slot = s.read; slot != writeIndex_; slot = (slot + 1) & kMask) {
      const std::uint8_t level = highs_[slot] != highs_[(slot - 1) & kMask] ? 1 : 0;
      f(static_cast<Tick>(ends_[slot] - start), level);
      start = ends_[slot];
    }
  }

  std::uint16_t writeIndex() const { return writeIndex_; }
  Tick window() const { return window_; }
  std::uint32_t position() const { return position_; }

 private:
  static constexpr std::uint32_t levelMask(std::uint8_t level) { return level != 0 ? ~0U : 0U; }

  struct Settled {
    unsigned read;
    std::uint32_t highAtOldEnd;
  };
  // Where the read index gets to with the old end at `oldEnd`, and the
  // cumulative high time there, without moving it. A piece that ends there
  // has left, unless it is an empty one (the old end passes it only once it
  // moves on). The newest stored piece must end after `oldEnd`.
  [[gnu::always_inline]] Settled settled(std::uint32_t oldEnd) const {
    std::size_t read = readIndex_;
    while (static_cast<std::int32_t>(ends_[read] - oldEnd) < 0) read = (read + 1) & kMask;
    if (ends_[read] == oldEnd && ends_[(read - 1) & kMask] != oldEnd) [[unlikely]]
      read = (read + 1) & kMask;
    // The cumulative high time at the old end, within the oldest piece: its
    // start's, plus the part of it already passed if it is high.
    const std::size_t start = (read - 1) & kMask;
    const std::uint32_t highGain = highs_[read] - highs_[start];
    const std::uint32_t passed = oldEnd - ends_[start];
    return {static_cast<unsigned>(read), highs_[start] + (highGain < passed ? highGain : passed)};
  }

  // One piece of the window's length at level 0 ending at `at`, the
  // cumulative high time going on from where it stands there.
  void restart(Ends& ends, std::uint32_t mask, std::uint32_t& from, std::uint32_t at) {
    ends.high += (at - from) & mask;
    from = at;
    ends_[kMask] = at - window_;
    highs_[kMask] = ends.high;
    ends_[0] = at;
    highs_[0] = ends.high;
    readIndex_ = 0;
    ends.write = 1;
    full_ = static_cast<std::uint16_t>((ends.write + kMostPieces - 1) & kMask);
  }

  // The pieces added since the last count could have filled the window:
  // count what is left of them at `from`. If all 63 are still in the window,
  // the next one is the 64th: start afresh there and let it be the fresh
  // window's first. Inline, so that no call lies in the caller's loop and the
  // ends stay in its registers.
  [[gnu::always_inline]] void makeRoom(Ends& ends, std::uint32_t mask, std::uint32_t& from) {
    const std::uint32_t oldEnd = from - window_;
    unsigned pieces = 0;
    if (static_cast<std::int32_t>(oldEnd - from) < 0) {
      readIndex_ = static_cast<std::uint16_t>(settled(oldEnd).read);
      pieces = (ends.write - readIndex_) & kMask;
    } else {
      readIndex_ = static_cast<std::uint16_t>(ends.write);
    }
    if (pieces < kMostPieces) {
      full_ = static_cast<std::uint16_t>((ends.write + kMostPieces - pieces) & kMask);
      return;
    }
    report_.overload(kOverloadLine);
    restart(ends, mask, from, from);
  }

  std::array<std::uint32_t, kSlots> ends_{};
  std::array<std::uint32_t, kSlots> highs_{};
  std::uint32_t position_ = 0;
  std::uint32_t high_ = 0;
  std::uint16_t full_ = 0;  // where the write index stands when the window may be full
  std::uint16_t readIndex_ = 0;
  std::uint16_t writeIndex_ = 1;
  Tick window_ = 0;  // kept for the restart after an overload
  Report& report_;
};

}  // namespace quorvel
