#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "demod/overload_report.h"
#include "demod/segment.h"
#include "run/tick.h"

// The first demodulator stage: the squared audio XOR itself delayed by
// `delay` ticks. The intervals carry no level, and none is needed: the XOR is
// 1 exactly when an odd number of transitions lies within the last delay
// span. The window keeps the stretches between those transitions (their
// durations add up to the delay) and a running count of them, so the output
// level is known without a scan.
template <typename Next>  // Next: void feedSegment(Segment)
class DelayDiscriminator {
 public:
  static constexpr std::uint16_t kSlots = 32;
  static constexpr std::uint16_t kMask = kSlots - 1;
  static constexpr std::string_view kOverloadLine = "Fatal: Modem FIFO overloaded !";

  DelayDiscriminator(Next& next, OverloadReport& report) : next_(next), report_(report) {}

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
  void feedInterval(Tick d) {
    store(d);
    if (writeIndex_ == readIndex_) {
      // 32 entries, 31 transitions within one delay: the indices can no
      // longer tell full from empty, and the next store would land on the
      // oldest live entry. Start afresh with this interval as the first.
      report_.overload(kOverloadLine);
      init(delay_);
      store(d);
    }
    ++entryCount_;
    // While d passes at the new end, the old end moves over as much older
    // signal; each old transition it passes leaves the window and flips the
    // parity. The level is taken before that removal.
    // Worked on in locals: the stages below store bytes, which could alias
    // these fields as far as the compiler knows.
    std::uint16_t read = readIndex_;
    std::uint16_t count = entryCount_;
    Next& next = next_;
    while (d != 0) {
      // The oldest entry is either cut (d shorter) or removed whole; an
      // interval that uses it up exactly removes it.
      const std::uint8_t level = (count & 1) == 0 ? 1 : 0;
      const Tick oldest = durations_[read];
      const bool whole = d >= oldest;
      const Tick taken = whole ? oldest : d;
      next.feedSegment(Segment{level, taken});
      durations_[read] = static_cast<Tick>(oldest - (whole ? 0 : d));
      d = static_cast<Tick>(d - taken);
      read = static_cast<std::uint16_t>((read + (whole ? 1 : 0)) & kMask);
      count = static_cast<std::uint16_t>(count - (whole ? 1 : 0));
    }
    readIndex_ = read;
    entryCount_ = count;
  }

  // Read-only views for tests and diagnostics.
  std::uint16_t readIndex() const { return readIndex_; }
  std::uint16_t writeIndex() const { return writeIndex_; }
  std::uint16_t entryCount() const { return entryCount_; }
  Tick duration(std::uint16_t slot) const { return durations_[slot & kMask]; }
  Tick delay() const { return delay_; }

 private:
  void store(Tick d) {
    const std::uint16_t write = writeIndex_;
    durations_[write] = d;
    writeIndex_ = static_cast<std::uint16_t>((write + 1) & kMask);
  }

  std::array<Tick, kSlots> durations_{};
  std::uint16_t readIndex_ = 0;
  std::uint16_t writeIndex_ = 1;
  std::uint16_t entryCount_ = 1;
  Tick delay_ = 0;  // kept for the restart after an overload
  Next& next_;
  OverloadReport& report_;
};
