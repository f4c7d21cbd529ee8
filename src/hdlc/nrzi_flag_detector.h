#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "hdlc/decision_margins.h"

namespace quorvel {

// The entry of the HDLC receiver: one line level per bit in, NRZI-decoded
// (no change is a 1, a change a 0), flags (0x7E) found, and the bits between
// two flags handed to the assembler eight decisions late, so that it sees
// every bit between the flags and none of the flags' own.
//
// Assembler: void reset(); void feedBit(std::uint8_t bit); FrameBuffer& buffer();
// for feedQuiet also void feedBits(std::uint64_t bits, std::size_t count).
// Checker:   void endOfFrame(); RunCounters& counters().
//
// The production chain (run/pipeline.h) binds the stages by reference, the
// last one built first, all in one statically allocated object:
//
//   FrameAssembler assembler;
//   FrameChecker<Sink> checker{assembler.buffer(), sink};   // sink.frameReceived(frame)
//   NrziFlagDetector<FrameAssembler, FrameChecker<Sink>> detector{assembler, checker};
//   BitSampler<decltype(detector)> sampler{detector};   // calls detector.feedLevel(level)
//
// At start-up: detector.reset() (zeroes the counters) and
// checker.setLogBadFrames(answer); at the end checker.counters() holds the totals.
template <typename Assembler, typename Checker>
class NrziFlagDetector {
 public:
  NrziFlagDetector(Assembler& assembler, Checker& checker) : assembler_(assembler), checker_(checker) {}

  // Once before a run: hunting for the first flag with a void assembler, so
  // that nothing before it is collected, and all counters at zero.
  void reset() {
    resume(0);
    checker_.counters() = {};
  }

  // The bits since the last feedLevel went to another receiver (an FX.25
  // block it decoded): go on from the line at level, hunting for the next
  // flag with a void assembler, as after a reset but with the counters kept.
  void resume(std::uint8_t level) {
    history_ = 0;
    skipCount_ = 0;
    assembler_.reset();
    assembler_.buffer().aborted = 1;
    prevLevel_ = level;
    openedAlone_ = false;
  }

  // level: the line level of one bit decision; any two different values
  // count as a change.
  [[gnu::always_inline]] void feedLevel(std::uint8_t level) {
    if (margins_ != nullptr) margins_->take();
    const unsigned bit = level == prevLevel_ ? 1U : 0U;
    history_ = static_cast<std::uint16_t>((history_ << 1) | bit);
    prevLevel_ = level;
    // Bit 8 is the bit decoded eight decisions ago; it is withheld while it
    // still belongs to the last flag.
    if (skipCount_ > 0) {
      --skipCount_;
    } else {
      assembler_.feedBit(static_cast<std::uint8_t>((history_ >> 8) & 1U));
    }
    // Tested also while skipping, so two flags sharing a zero both count.
    // With lone flags, seven ones and a zero count as a flag too: an opening
    // flag sent straight after the carrier came up has no bit before it, so
    // its first zero (a change from the level before) decodes as a one half
    // the time. Stuffed data never holds seven ones in a row (they would be
    // an abort), so no frame's bits are taken for it. But silence and noise
    // decode as runs of ones, so such a flag opens far more buffers than
    // frames: a buffer it opened is checked only when it holds a good frame,
    // and otherwise dropped without being counted; the buffer before it is
    // closed aborted, as the seven ones would have left it. So the counts
    // stay those of whole flags.
    const unsigned last8 = history_ & 0xFFU;
    if (last8 == 0x7EU) [[unlikely]] {
      flag(false);
    } else if (last8 == 0xFEU && loneFlags_) [[unlikely]] {
      flag(true);
    }
  }

  // The levels a bulk step takes at most: its bits and the last eight
  // before them fit one 64-bit word.
  static constexpr std::size_t kRunMax = 56;

  // Of the n (at most kRunMax) bits that n levels to come decode to (the
  // first in bit n - 1, as nrziDecoded gives them from prevLevel()), how
  // many can be fed before the first that completes a flag, whole or lone
  // (n: none does). Changes nothing: a flag's level goes through feedLevel.
  std::size_t quietRun(std::uint64_t decoded, std::size_t n) const {
    const std::uint64_t bits = (std::uint64_t{history_ & 0xFFU} << n) | decoded;
    // Bit p: the bits 1 to 6 above it are all ones, then the eight bits
    // from p hold 0x7E, or with lone flags also 0xFE, when bit p is a zero
    // (and for 0x7E bit p + 7 another).
    const std::uint64_t one = bits >> 1;
    const std::uint64_t two = one & (one >> 1);
    const std::uint64_t four = two & (two >> 2);
    const std::uint64_t six = four & (two >> 4);
    std::uint64_t flags = ~bits & six & ((std::uint64_t{1} << n) - 1);
    if (!loneFlags_) flags &= ~(bits >> 7);
    // The first in time is the highest.
    return flags == 0 ? n : n - 1 - static_cast<std::size_t>(63 - std::countl_zero(flags));
  }

  // Feeds n (at most kRunMax) levels, the last lastLevel, by the bits they
  // decode to, among which quietRun finds no flag: what n calls of
  // feedLevel would do, with the assembler's bits handed on in one step.
  // margins: the decisions' margins, as offered one by one before each
  // (nullptr: none).
  void feedQuiet(std::uint64_t decoded, std::size_t n, std::uint8_t lastLevel, const std::uint8_t* margins = nullptr) {
    if (n == 0) return;
    if (margins_ != nullptr) margins_->takeRun(margins, n);
    const std::uint64_t bits = (std::uint64_t{history_} << n) | decoded;
    history_ = static_cast<std::uint16_t>(bits);
    prevLevel_ = lastLevel;
    const std::size_t skipped = skipCount_ < n ? skipCount_ : n;
    skipCount_ = static_cast<std::uint8_t>(skipCount_ - skipped);
    // Each level hands on the bit eight before it.
    if (n > skipped) assembler_.feedBits(bits >> 8, n - skipped);
  }

  // Off unless asked for: the plain detector finds only whole flags.
  void setLoneFlags(bool on) { loneFlags_ = on; }
  // Where each decision's margin is taken as it comes (nullptr: nowhere).
  void setMargins(DecisionMargins* margins) { margins_ = margins; }

  std::uint16_t history() const { return history_; }
  bool openedAlone() const { return openedAlone_; }
  std::uint8_t skipCount() const { return skipCount_; }
  std::uint8_t prevLevel() const { return prevLevel_; }

 private:
  Assembler& assembler_;
  Checker& checker_;
  std::uint16_t history_ = 0;  // last sixteen decoded bits, newest in bit 0
  std::uint8_t skipCount_ = 0;
  std::uint8_t prevLevel_ = 0;
  bool loneFlags_ = false;
  DecisionMargins* margins_ = nullptr;
  bool openedAlone_ = false;  // the buffer was opened by seven ones and a zero

  // A flag, whole or lone; out of the line, so that feedLevel stays small
  // enough to go inline into the stage before.
  [[gnu::noinline]] void flag(bool lone) {
    if (lone) assembler_.buffer().aborted = 1;
    if (!openedAlone_ || holdsGoodFrame()) checker_.endOfFrame();
    openedAlone_ = lone;
    assembler_.reset();
    skipCount_ = 8;
  }

  bool holdsGoodFrame() const {
    if constexpr (requires { checker_.holdsGoodFrame(); }) {
      return checker_.holdsGoodFrame();
    } else {
      return true;
    }
  }
};

}  // namespace quorvel
