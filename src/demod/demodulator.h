#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/stage_contracts.h"
#include "core/tick.h"
#include "demod/bit_sampler.h"

namespace quorvel {

// The three demodulator stages (delay discriminator, boxcar filter, bit
// sampler) worked off in one loop over a block of intervals, every moving
// field in a local: the same steps and output as the stage classes one by
// one (delay_discriminator.h, boxcar_filter.h, bit_sampler.h, which keep
// those steps a stage at a time with tests of their own; the step-model test
// holds both to a plain model), in fewer instructions: nothing is handed
// from stage to stage, and no field is kept twice.
//
// One clock for all three: absolute ticks from 0 at init, modulo 2^32 (every
// difference taken spans at most an interval, the delay and the window).
//
// Discriminator: the squared audio XOR itself delayed by `delay`. Each
// interval is kept as the time its end passes the old end (its end plus the
// delay); the output flips at every new end and at every such pass, so an
// interval hands on one span to its end and one more for each entry it
// passes. 32 entries, 31 transitions within one delay, overload it.
//
// Filter: the high time over the last `window` ticks is the cumulative high
// time now less the cumulative high time one window ago. Every span is
// stored by its end and the cumulative high time there (the slot before the
// oldest holds where that one began), in a straight run of slots that is
// moved back to the start now and then; the read index only moves forward,
// over the spans the old end has passed, when a sample asks for the old
// end's sum. A sample instant inside a span is a cut in the stages' terms:
// it changes no sum, so it is not stored, only its time is kept (the last
// few, all that can lie within one window).
//
// The filter's overload (63 pieces in the window, the cuts among them, and
// a 64th pushed) must come at exactly the stages' piece. Counting that at
// every span would cost more than the spans: instead, after a count the
// loop runs free up to a mark, as many spans as cannot fill the window even
// if none left and the window held all the cuts it can hold (`maxCuts_`).
// Before an interval that might push past the mark (it pushes at most one
// span more than the entries before it) the pieces are counted again, and
// if the interval could still reach the new mark the loop stops and it goes
// the slow way, piece by piece with an exact count each.
//
// Sampler: instants half a bit apart; even samples are the bit decisions,
// handed on at the following odd sample, odd samples move the next instant
// by about an eighth of the filtered signal's distance from the threshold
// when the decision changed around them (see BitSampler::sample).
//
// Out: the decision queue: bool feedLevel(std::uint8_t level, std::uint32_t
// intervalEnd), true when it is nearly full after it; void
// overload(std::string_view line); bool nearlyFull().
//
// Tracking (kTracking, a demodulator of its own; without it, every step
// above is kept exactly, and none of its code is there): for audio from
// real senders, whose bit rate is off nominal and whose first bits come
// with any phase, the sampler works only where the plain one already works
// (at the samples):
// - a frequency term beside the phase correction (a second-order loop): each
//   correction's error also moves a trim of the spacing, in 1/4096 tick, so
//   a sender's steady rate error leaves no standing lag (the phase term
//   alone slips once the error is beyond about 2%); the trim is bounded to
//   kMostTrimPercent of the spacing and decays slowly towards 0, so noise
//   between frames leaves it near nominal;
// - a phase correction that pulls in faster (trackingStep).
// Tones off the mode's are moved back before the band-pass filter
// (ToneOffset), so the threshold stays the plain one: one that followed
// the discriminator's bias cost up to a fifth of the frames near the noise
// threshold at 1300/2100 Hz, and won nothing once the tones are moved.
template <DecisionSink Out, bool kTracking = false>
class Demodulator {
 public:
  static constexpr unsigned kEntries = 32;
  static constexpr unsigned kEntryMask = kEntries - 1;
  // 64 pieces would be one too many for the stages' ring to tell full from
  // empty.
  static constexpr unsigned kMostPieces = 63;
  static constexpr std::string_view kDiscriminatorLine = "Fatal: Modem FIFO overloaded !";
  static constexpr std::string_view kFilterLine = "Fatal: Filter FIFO overloaded !";

  explicit Demodulator(Out& out) : out_(out) {}

  // The discriminator's window as one entry of the delay and the filter's as
  // one piece of the window at level 0: the input before the first interval
  // counts as constant and low. The instants are at least halfBit - (window
  // + 1) / 16 - 1 ticks apart (see BitSampler::init).
  void init(Tick delay, Tick window, Tick halfBit) {
    assert(halfBit > ((window + 1) / 2) / 8 + 1);
    // A corrected spacing stays a Tick, so the sampler adds it at full width.
    assert(halfBit + ((window + 1) / 2) / 8 + 1 <= 0xFFFF);
    delayTicks_ = delay;
    window_ = window;
    samplePeriod_ = halfBit;
    threshold_ = window >> 1U;
    trim_ = 0;
    trimResidue_ = 0;
    mostTrim_ = kTracking ? static_cast<std::int32_t>((halfBit * kMostTrimPercent / 100) << kTrimShift) : 0;
    largeError_ = static_cast<std::int32_t>(window * kLargeErrorPercent / 100);
    // The trim of two spacings goes into one: it shortens that by at most
    // twice mostTrim_ and a tick of its residue. Tracking's largest
    // correction is half the largest value, the plain one an eighth.
    const unsigned largestStep = ((window + 1) / 2) / (kTracking ? 2 : 8) + 1;
    assert(halfBit > largestStep + 2 * static_cast<unsigned>(mostTrim_ >> kTrimShift) + 1);
    const unsigned closest =
        halfBit - largestStep - 2 * static_cast<unsigned>(mostTrim_ >> kTrimShift) - (kTracking ? 1 : 0);
    maxCuts_ = window / closest + 1;
    assert(maxCuts_ < kInstants);
    assert((window + 1) / 2 <= kLargestValue);
    now_ = 0;
    passes_[0] = delay;
    readIndex_ = 0;
    writeIndex_ = 1;
    high_ = 0;
    restartFilter(0);
    nextSample_ = halfBit;
    samples_ = 0;
    lastValue_ = 0;
    levels_ = 0;
    setMark();
  }

  // A block of intervals, in order, until the queue is nearly full (checked
  // after each interval that added to it); returns how many were taken.
  std::size_t feed(const Tick* intervals, std::size_t n) {
    const Tick* p = intervals;
    const Tick* const end = intervals + n;
    while (p != end && !out_.nearlyFull()) {
      p = run(p, end);
      if (stopped_) {
        // The interval could reach the mark even after a count: the slow way.
        stopped_ = false;
        intervalSlowly(*p);
        ++p;
        setMark();
      }
    }
    return static_cast<std::size_t>(p - intervals);
  }

  // Read-only views for tests and diagnostics, in the stages' terms.
  // Discriminator: the ring's indices and what is left of each entry (the
  // oldest is partly passed already).
  std::uint16_t readIndex() const { return readIndex_; }
  std::uint16_t writeIndex() const { return writeIndex_; }
  std::uint16_t entryCount() const { return static_cast<std::uint16_t>((writeIndex_ - readIndex_) & kEntryMask); }
  Tick duration(std::uint16_t slot) const {
    slot &= kEntryMask;
    const std::uint32_t start = slot == readIndex_ ? now_ : passes_[(slot - 1) & kEntryMask];
    return static_cast<Tick>(passes_[slot] - start);
  }
  Tick delay() const { return static_cast<Tick>(delayTicks_); }
  std::uint32_t now() const { return now_; }
  // Filter: the high time of the window ending now, 0..window, and its
  // pieces oldest first, the cuts among them: f(duration, level) for each.
  Tick window() const { return static_cast<Tick>(window_); }
  Tick highTime() const { return static_cast<Tick>(high_ - highAt(now_ - window_, oldEndSlot())); }
  template <typename F>
  void forEachPiece(F f) const {
    const std::uint32_t oldEnd = now_ - window_;
    std::uint32_t start = oldEnd;
    std::size_t slot = firstEndingAfter(oldEnd);
    std::array<std::uint32_t, kInstants> cuts{};
    const std::size_t cutCount = cutsIn(oldEnd, now_, cuts);
    std::size_t cut = 0;
    for (; slot != pieceWrite_; ++slot) {
      if (ends_[slot] == start) continue;
      const std::uint8_t level = highs_[slot] != highs_[slot - 1] ? 1 : 0;
      for (; cut != cutCount && before(cuts[cut], ends_[slot]); ++cut) {
        if (cuts[cut] == start) continue;
        f(static_cast<Tick>(cuts[cut] - start), level);
        start = cuts[cut];
      }
      f(static_cast<Tick>(ends_[slot] - start), level);
      start = ends_[slot];
    }
  }
  // Sampler.
  Tick samplePeriod() const { return static_cast<Tick>(samplePeriod_); }
  Tick ticksToSample() const { return static_cast<Tick>(nextSample_ - now_); }
  Tick threshold() const { return static_cast<Tick>(threshold_); }
  std::int16_t lastValue() const { return static_cast<std::int16_t>(lastValue_); }
  std::uint8_t lastLevel() const { return static_cast<std::uint8_t>(levels_ & 1U); }
  std::uint8_t levelBefore() const { return static_cast<std::uint8_t>((levels_ >> 1) & 1U); }
  std::uint8_t phase() const { return static_cast<std::uint8_t>(samples_ & 1U); }

 private:
  static constexpr unsigned kInstants = 8;  // a power of two above maxCuts_

  // The correction's step for every value a sample can have (at most half
  // the window either way, and the windows of all modes are below 4096):
  // an eighth of it truncated toward zero, and a tick more away from zero
  // once it is beyond one.
  static constexpr std::int32_t kLargestValue = 2048;
  struct Steps {
    std::array<std::int16_t, 2 * kLargestValue + 1> at{};
    constexpr Steps() {
      for (std::int32_t e = -kLargestValue; e <= kLargestValue; ++e) {
        at[static_cast<std::size_t>(e + kLargestValue)] = static_cast<std::int16_t>(
            divideBy8TowardZero(static_cast<std::int16_t>(e)) + (e > 1 ? 1 : 0) - (e < -1 ? 1 : 0));
      }
    }
  };
  static constexpr Steps kSteps{};
  static constexpr std::size_t kSlots = 1024;
  // The scan reads four slots from the read index, past the newest piece.
  static constexpr std::size_t kScanPad = 4;
  // Where the run of slots must stop: an interval's spans (at most 33) and
  // its cuts stored by the slow way (at most 73) still fit after it.
  static constexpr std::size_t kLastSlot = kSlots - 128;

  static bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }
  static std::uint32_t levelMask(unsigned entries) { return (entries & 1U) == 0 ? ~0U : 0U; }

  // The fast loop: intervals until `end`, the queue nearly full, or one whose
  // spans might reach the mark even after a count (stopped_ set, that
  // interval not begun). An
  // interval pushes one span more than the entries it passes, and it can
  // pass at most those in the window before it.
  [[gnu::always_inline]] const Tick* run(const Tick* p, const Tick* end) {
    std::uint32_t now = now_;
    std::size_t read = readIndex_;
    std::size_t write = writeIndex_;
    std::uint32_t high = high_;
    std::size_t pieceWrite = pieceWrite_;
    std::uint32_t mask = levelMask(static_cast<unsigned>(write - read));
    // The sampler's next instant and the old end's piece, in registers: a
    // decision's stores into the queue could be any field's, so as fields
    // they would be read again after each.
    std::uint32_t instant = nextSample_;
    std::size_t pieceRead = pieceRead_;
    for (; p != end; ++p) {
      // The entries before this interval bound what it pushes: one test an
      // interval, which the branch predictor gets right (a test first of
      // whether the mark is near at all would be taken about half the time
      // and mispredicted as often).
      if (pieceWrite + ((write - read) & kEntryMask) >= mark_) [[unlikely]] {
        // Count again, without leaving the loop; if this interval could
        // still reach the new mark, it is worked off the slow way.
        now_ = now;
        pieceWrite_ = pieceWrite;
        pieceRead_ = pieceRead;
        setMark();
        pieceWrite = pieceWrite_;
        pieceRead = pieceRead_;
        if (pieceWrite + ((write - read) & kEntryMask) >= mark_) {
          stopped_ = true;
          break;
        }
      }
      const Tick d = *p;
      const std::uint32_t from = now;
      const std::uint32_t t = now + d;
      now = t;
      passes_[write] = t + delayTicks_;
      write = (write + 1) & kEntryMask;
      if (write == read) [[unlikely]] {
        // 31 transitions within one delay: the indices can no longer tell
        // full from empty. Start afresh with this interval as the first.
        out_.overload(kDiscriminatorLine);
        if (out_.nearlyFull()) end = p + 1;
        passes_[0] = from + delayTicks_;
        passes_[1] = t + delayTicks_;
        read = 0;
        write = 2;
        mask = 0;
      }
      mask = ~mask;
      if (t == from) continue;
      // The old end passes the entries that pass before t; each flips the
      // output. One that passes exactly at t leaves with this interval
      // (another at t, an empty one, waits for the next).
      std::uint32_t pass = passes_[read];
      std::uint32_t start = from;
      while (before(pass, t)) {
        high += (pass - start) & mask;
        start = pass;
        ends_[pieceWrite] = pass;
        highs_[pieceWrite] = high;
        ++pieceWrite;
        if (!before(pass, instant)) [[unlikely]] {
          sampleSpan(mask, pass, high, t, instant, pieceRead, end, p + 1);
        }
        mask = ~mask;
        read = (read + 1) & kEntryMask;
        pass = passes_[read];
      }
      high += (t - start) & mask;
      ends_[pieceWrite] = t;
      highs_[pieceWrite] = high;
      ++pieceWrite;
      if (!before(t, instant)) [[unlikely]] {
        sampleSpan(mask, t, high, t, instant, pieceRead, end, p + 1);
      }
      if (pass == t) {
        mask = ~mask;
        read = (read + 1) & kEntryMask;
      }
    }
    now_ = now;
    readIndex_ = static_cast<std::uint16_t>(read);
    writeIndex_ = static_cast<std::uint16_t>(write);
    high_ = high;
    pieceWrite_ = pieceWrite;
    nextSample_ = instant;
    pieceRead_ = pieceRead;
    return p;
  }

  // The samples at the instants up to `to`, from `instant` on, at the end of
  // the span just pushed (high: the cumulative high time at `to`); `t` is the
  // end of the interval being worked off, which decisions carry. The high
  // time at an instant is the cumulative high time there less that one
  // window before, found from the read index `read`, which only moves
  // forward. When a decision
  // makes the queue nearly full, the block ends at `next`: set there and
  // then, so that no flag for it holds a register through the samples.
  [[gnu::always_inline]] void sampleSpan(std::uint32_t mask, std::uint32_t to, std::uint32_t high, std::uint32_t t,
                                         std::uint32_t& instant, std::size_t& read, const Tick*& end,
                                         const Tick* next) {
    do {
      const std::uint32_t at = instant;
      const std::uint32_t oldEnd = at - window_;
      read = settle(oldEnd, read);
      const std::uint32_t highNow = high - ((to - at) & mask);
      if (sample(highNow - highAt(oldEnd, read), at, t, instant)) end = next;
    } while (!before(to, instant));
  }

  // One sample of high time h (0..window) at `at`: the decision or the
  // correction, the next instant (into `next`). True when a decision made the
  // queue nearly full. The value, h less the threshold, is within half a
  // window either way and the corrected spacing within a Tick (see init), so
  // both are worked out at full width: the same as the stages' 16-bit steps,
  // without the extensions.
  [[gnu::always_inline]] bool sample(std::uint32_t h, std::uint32_t at, std::uint32_t t, std::uint32_t& next) {
    const std::size_t k = samples_;
    instants_[k & (kInstants - 1)] = at;
    const std::int32_t v = static_cast<std::int32_t>(h - threshold_);
    const std::uint32_t l = v > 0 ? 1 : 0;
    const std::uint32_t levels = levels_;
    const std::int32_t lastValue = lastValue_;
    levels_ = levels * 2 + l;
    lastValue_ = v;
    samples_ = k + 1;
    std::uint32_t toSample = samplePeriod_;
    bool full = false;
    if ((k & 1U) != 0) {
      // How sure the decision is: its sample's distance from the threshold
      // (frame repair looks for the weakest), where the queue keeps it.
      if constexpr (requires { out_.feedMargin(0U); }) {
        out_.feedMargin(static_cast<std::uint32_t>(lastValue < 0 ? -lastValue : lastValue));
      }
      full = out_.feedLevel(static_cast<std::uint8_t>(levels & 1U), t);
    } else {
      // When the decision changed: e > 0, the odd sample came before the
      // threshold crossing, so the next instant moves later; e < 0 earlier.
      // Worked out every time and added under a mask, without branches.
      const std::int32_t flip = -static_cast<std::int32_t>(l);
      const std::int32_t e = (lastValue ^ flip) - flip;
      int step = kSteps.at[static_cast<std::size_t>(e + kLargestValue)];
      // Tracking pulls the phase in faster: a sixth of the error, and half of
      // it when the error is large (a new sender's first bits, whose phase
      // is anything: a frame after two flags has some five changes of tone
      // to lock on before its first byte).
      if constexpr (kTracking) step = trackingStep(e);
      const int changed = -static_cast<int>((l ^ (levels >> 1)) & 1U);
      toSample += static_cast<std::uint32_t>(step & changed);
      // Tracking's frequency term, once a bit: the spacing to the next
      // sample (the bit's odd one) takes the trim of both spacings.
      if constexpr (kTracking) toSample += track(e & changed);
    }
    next = at + toSample;
    return full;
  }

  // The phase correction for an error of e ticks under tracking: e / 6, or
  // e / 2 beyond largeError_, truncated toward zero, and a tick more away
  // from zero once it is beyond one (as the plain step).
  int trackingStep(std::int32_t e) const {
    const std::int32_t magnitude = e < 0 ? -e : e;
    const std::int32_t part = magnitude > largeError_ ? e / 2 : e / 6;
    return static_cast<int>(part + (e > 1 ? 1 : 0) - (e < -1 ? 1 : 0));
  }

  // Tracking's frequency term at a decision sample, with the correction's
  // error e (0 when the decision did not change); returns the whole ticks
  // of the trim for two spacings, and carries the fraction on.
  std::uint32_t track(std::int32_t e) {
    // The trim: an error of e ticks moves it by e / 1024 tick a spacing, a
    // loop damped well beyond critical (faster ones pull in a 3% error a
    // few flags sooner but lose frames near the noise threshold).
    // Then a leak of 1/2048 a bit, so that with no errors it returns to 0.
    std::int32_t trim = trim_ + e * (1 << (kTrimShift - kTrimGainShift));
    trim -= trim >> kTrimLeakShift;
    trim_ = trim > mostTrim_ ? mostTrim_ : (trim < -mostTrim_ ? -mostTrim_ : trim);
    const std::int32_t sum = trimResidue_ + 2 * trim_;
    trimResidue_ = sum & ((1 << kTrimShift) - 1);
    return static_cast<std::uint32_t>(sum >> kTrimShift);
  }

  // The first stored piece from `read` on that ends at or after `oldEnd`
  // (one does: the newest ends at or after the instant).
  [[gnu::always_inline]] std::size_t settle(std::uint32_t oldEnd, std::size_t read) const {
#if defined(__SSE2__)
    // The ends rise: those already passed are a run from `read`, counted
    // four at a time by their sign against the old end.
    const __m128i old = _mm_set1_epi32(static_cast<int>(oldEnd));
    for (;;) {
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ends_[read]));
      const unsigned passed = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_sub_epi32(e, old))));
      const unsigned count = static_cast<unsigned>(__builtin_ctz(~passed));
      read += count;
      if (count < 4) return read;
    }
#else
    while (before(ends_[read], oldEnd)) ++read;
    return read;
#endif
  }

  // The cumulative high time at `at`, inside the piece at `slot` (the one
  // before it ends before `at`): that one's start's, plus the part of it
  // passed if it is high.
  [[gnu::always_inline]] std::uint32_t highAt(std::uint32_t at, std::size_t slot) const {
    const std::uint32_t gain = highs_[slot] - highs_[slot - 1];
    const std::uint32_t passed = at - ends_[slot - 1];
    return highs_[slot - 1] + (gain < passed ? gain : passed);
  }
  // For the views: the piece holding the old end, the read index not moved.
  std::size_t oldEndSlot() const { return settle(now_ - window_, pieceRead_); }
  // The first stored piece from the read index on that ends after `oldEnd`:
  // the oldest still in the window.
  std::size_t firstEndingAfter(std::uint32_t oldEnd) const {
    std::size_t slot = pieceRead_;
    while (!before(oldEnd, ends_[slot])) ++slot;
    return slot;
  }

  // The instants in (from, to], oldest first (some may be stored ends too).
  std::size_t cutsIn(std::uint32_t from, std::uint32_t to, std::array<std::uint32_t, kInstants>& out) const {
    std::size_t n = 0;
    for (unsigned k = kInstants; k != 0; --k) {
      const std::uint32_t at = instants_[(samples_ - k) & (kInstants - 1)];
      if (!before(from, at) || before(to, at)) continue;
      out[n++] = at;
    }
    return n;
  }
  // The pieces in the window of a piece pushed from `at` (the position):
  // the stored ends and the cuts within (at - window, at], each once.
  unsigned piecesAt(std::uint32_t at) const {
    const std::uint32_t oldEnd = at - window_;
    std::size_t slot = firstEndingAfter(oldEnd);
    unsigned pieces = 0;
    std::array<std::uint32_t, kInstants> cuts{};
    const std::size_t cutCount = cutsIn(oldEnd, at, cuts);
    std::size_t cut = 0;
    std::uint32_t last = oldEnd;
    for (; slot != pieceWrite_; ++slot) {
      for (; cut != cutCount && before(cuts[cut], ends_[slot]); ++cut) {
        if (cuts[cut] != last) ++pieces;
        last = cuts[cut];
      }
      if (ends_[slot] != last) ++pieces;
      last = ends_[slot];
    }
    for (; cut != cutCount; ++cut) {
      if (cuts[cut] != last) ++pieces;
      last = cuts[cut];
    }
    return pieces;
  }

  // The window as one piece of its length at level 0 ending at `at`, the
  // cumulative high time going on from where it stands.
  void restartFilter(std::uint32_t at) {
    ends_[0] = at - window_;
    highs_[0] = high_;
    ends_[1] = at;
    highs_[1] = high_;
    pieceRead_ = 1;
    pieceWrite_ = 2;
    // The cuts before it no longer count: they become the restart's end.
    instants_.fill(at);
  }

  // A piece pushed the slow way, from the position to `to`: counted first,
  // and the window restarted at the position if it holds 63 already.
  void pushCounted(std::uint32_t mask, std::uint32_t from, std::uint32_t to) {
    if (piecesAt(from) >= kMostPieces) {
      out_.overload(kFilterLine);
      restartFilter(from);
    }
    high_ += (to - from) & mask;
    ends_[pieceWrite_] = to;
    highs_[pieceWrite_] = high_;
    ++pieceWrite_;
  }

  // The span from the position to `to` at `mask`, the slow way: every piece
  // (up to each instant, then to `to`) counted and stored, then sampled.
  void spanSlowly(std::uint32_t mask, std::uint32_t to, std::uint32_t t) {
    std::uint32_t from = now_;
    if (from == to) return;
    for (;;) {
      const bool atSample = !before(to, nextSample_);
      const std::uint32_t end = atSample ? nextSample_ : to;
      pushCounted(mask, from, end);
      from = end;
      if (!atSample) break;
      const std::uint32_t oldEnd = end - window_;
      pieceRead_ = settle(oldEnd, pieceRead_);
      sample(high_ - highAt(oldEnd, pieceRead_), end, t, nextSample_);
      if (end == to) break;
    }
    now_ = to;
  }

  // An interval of d ticks the slow way: the same steps as run(), every
  // piece counted.
  void intervalSlowly(Tick d) {
    const std::uint32_t t = now_ + d;
    passes_[writeIndex_] = t + delayTicks_;
    writeIndex_ = static_cast<std::uint16_t>((writeIndex_ + 1) & kEntryMask);
    if (writeIndex_ == readIndex_) {
      out_.overload(kDiscriminatorLine);
      passes_[0] = now_ + delayTicks_;
      passes_[1] = t + delayTicks_;
      readIndex_ = 0;
      writeIndex_ = 2;
    }
    if (d == 0) return;
    std::uint32_t mask = levelMask(writeIndex_ - readIndex_);
    for (;;) {
      const std::uint32_t pass = passes_[readIndex_];
      const bool leaves = !before(t, pass);
      const std::uint32_t to = leaves ? pass : t;
      spanSlowly(mask, to, t);
      if (leaves) {
        readIndex_ = static_cast<std::uint16_t>((readIndex_ + 1) & kEntryMask);
        mask = ~mask;
      }
      if (to == t) break;
    }
    now_ = t;
  }

  // After an exact count: the spans the loop may push before the next one
  // (none stored left the window, every cut it can hold in it), and the
  // slots moved back to the start when they run short.
  [[gnu::noinline]] void setMark() {
    if (pieceWrite_ > kLastSlot / 2) {
      const std::size_t first = pieceRead_ - 1;
      std::size_t to = 0;
      for (std::size_t slot = first; slot != pieceWrite_; ++slot, ++to) {
        ends_[to] = ends_[slot];
        highs_[to] = highs_[slot];
      }
      pieceRead_ -= first;
      pieceWrite_ = to;
      // From the old end at the last sample to now: a window and a sample
      // spacing, which the filter's overload keeps to a few hundred pieces.
      assert(pieceWrite_ < kLastSlot / 2);
    }
    const unsigned stored = static_cast<unsigned>(pieceWrite_ - firstEndingAfter(now_ - window_));
    const int room = static_cast<int>(kMostPieces) - 1 - static_cast<int>(stored + maxCuts_);
    const std::size_t mark = pieceWrite_ + static_cast<std::size_t>(room > 0 ? room : 0);
    mark_ = mark < kLastSlot ? mark : kLastSlot;
  }

  std::array<std::uint32_t, kEntries> passes_{};
  std::array<std::uint32_t, kSlots + kScanPad> ends_{};
  std::array<std::uint32_t, kSlots + kScanPad> highs_{};
  std::array<std::uint32_t, kInstants> instants_{};
  std::uint32_t now_ = 0;   // the end of the last interval, or of the last span pushed
  std::uint32_t high_ = 0;  // cumulative high time at now_
  std::uint32_t nextSample_ = 0;
  std::size_t samples_ = 0;    // since init; the low bit is the phase
  std::size_t pieceRead_ = 1;  // the old end's piece, or one before it
  std::size_t pieceWrite_ = 2;
  // As wide as the slot indices, so that the loop compares with it in
  // memory, without a load to widen it first.
  std::size_t mark_ = 0;
  std::uint32_t delayTicks_ = 0;
  unsigned maxCuts_ = 0;
  std::uint16_t readIndex_ = 0;
  std::uint16_t writeIndex_ = 1;
  // Ticks, held at full width so that a sample uses them from memory as
  // they are, with no load to widen them first.
  std::uint32_t window_ = 0;
  std::uint32_t samplePeriod_ = 0;
  std::uint32_t threshold_ = 0;
  // Tracking (see the class comment): the trim of the spacing and its
  // carried fraction in 1/4096 tick, its bound.
  static constexpr int kTrimShift = 12;
  static constexpr int kTrimGainShift = 10;
  static constexpr int kTrimLeakShift = 11;
  static constexpr unsigned kMostTrimPercent = 4;
  std::int32_t trim_ = 0;
  std::int32_t trimResidue_ = 0;
  std::int32_t mostTrim_ = 0;
  // Found on sweeps of frames after two flags, near the noise threshold.
  static constexpr unsigned kLargeErrorPercent = 20;  // of the window
  std::int32_t largeError_ = 0;
  // Full width, so the loop needs no partial loads or stores.
  std::int32_t lastValue_ = 0;
  // The samples' levels, the last in the low bit, the one before it next.
  std::uint32_t levels_ = 0;
  bool stopped_ = false;
  Out& out_;
};

}  // namespace quorvel
