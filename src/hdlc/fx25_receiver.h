#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/run_counters.h"
#include "core/stage_contracts.h"
#include "hdlc/fx25_code.h"
#include "hdlc/nrzi_bits.h"

namespace quorvel {

// FX.25 in front of the plain HDLC receiver. It sees every line level first,
// decodes NRZI for itself and keeps the last 64 bits in a shift register:
// constant work per bit, a shift and a prefilter's lookup, and the eleven
// compares only where it lets a tag through (Fx25TagWindow). Between a tag and the
// end of its block it withholds the levels from the plain receiver and
// gathers the block's bits instead. At the block's end (once per block, not
// per bit) the Reed-Solomon decoder corrects it; when the corrected data
// holds a frame with a good FCS, the data part is played to the plain
// receiver as line levels, so that the same flag detector, assembler and
// frame checker find the frame, and the receiver goes on after the block;
// otherwise the bits are played to it as they came, and it finds whatever
// it would have found without FX.25. Either way a transmission is decoded
// once, and a frame that merely contains a tag's pattern is still received.
//
// Next: the flag detector (NrziFlagDetector), which it feeds and resumes.
template <ResumableLevelSink Next>
class Fx25Receiver {
 public:
  explicit Fx25Receiver(Next& next) : next_(next), codecs_(Fx25Codecs::instance()), window_(codecs_) {}

  // Off: every level goes straight on.
  void setEnabled(bool enabled) {
    enabled_ = enabled;
    code_ = nullptr;
    window_.clear();
  }
  bool enabled() const { return enabled_; }

  // Before a run, with the plain receiver's reset: line level 0, nothing
  // gathered, counters at zero.
  void reset() {
    prevLevel_ = 0;
    window_.clear();
    code_ = nullptr;
    counters_ = {};
    replayCorrected_ = -1;
    replayLagBits_ = 0;
  }

  // Once per bit: inline into the loop that hands the bits on (the decision
  // queue's flush), which would otherwise call it.
  [[gnu::always_inline]] void feedLevel(std::uint8_t level) {
    const std::uint64_t bit = level == prevLevel_ ? 1U : 0U;
    prevLevel_ = level;
    if (code_ == nullptr) {
      next_.feedLevel(level);
      if (!enabled_) return;
      // The oldest bit ends up in bit 0: the tag's value goes least
      // significant bit first.
      code_ = window_.push(bit);
      if (code_ != nullptr) {
        ++counters_.tags;
        startLevel_ = level;
        gathered_ = 0;
      }
      return;
    }
    const std::size_t byte = gathered_ >> 3;
    const unsigned shift = gathered_ & 7U;
    block_[byte] = static_cast<std::uint8_t>((shift == 0 ? 0U : block_[byte]) | (bit << shift));
    ++gathered_;
    if (gathered_ == code_->blockBytes * 8U) endOfBlock();
  }

  // Feeds levels of 0 and 1 (the low bit of each) as feedLevel would, in
  // bulk steps, up to the first level that needs feedLevel itself: one that
  // completes a flag or a tag, or any while a block is gathered. Returns
  // how many it fed; the caller feeds the next (if any) with feedLevel,
  // with whatever that level's time (and margin) is set first, and comes
  // back. margins: the levels' margins for the plain receiver (nullptr:
  // none).
  std::size_t feedRun(const std::uint8_t* levels, std::size_t n, const std::uint8_t* margins = nullptr) {
    std::size_t fed = 0;
    while (fed < n && code_ == nullptr) {
      const std::uint8_t* run = levels + fed;
      constexpr std::size_t kMost = std::min(Next::kRunMax, Fx25TagWindow::kRunMax);
      const std::size_t most = n - fed < kMost ? n - fed : kMost;
      // The plain receiver's line is this one's, level for level.
      assert((next_.prevLevel() & 1U) == (prevLevel_ & 1U));
      const std::uint64_t decoded = nrziDecoded(run, most, prevLevel_);
      std::size_t quiet = next_.quietRun(decoded, most);
      if (enabled_ && quiet > 0) quiet = window_.pushRun(decoded >> (most - quiet), quiet);
      if (quiet > 0) {
        next_.feedQuiet(decoded >> (most - quiet), quiet, run[quiet - 1], margins == nullptr ? nullptr : margins + fed);
        prevLevel_ = run[quiet - 1];
      }
      fed += quiet;
      if (quiet < most) break;
    }
    return fed;
  }

  // The input has ended: a block cut short goes to the plain receiver as it
  // came.
  void finish() {
    if (code_ == nullptr) return;
    ++counters_.cutShort;
    playBits(block_.data(), gathered_, -1);
    code_ = nullptr;
    window_.clear();
  }

  // While a block is played to the plain receiver: the symbols corrected in
  // it (-1 for a block played as it came, and when none is being played),
  // and how many of its bits follow the one being played, for the time of
  // the frames found in it.
  int replayCorrected() const { return replayCorrected_; }
  std::size_t replayLagBits() const { return replayLagBits_; }
  // A block is being gathered: the plain receiver is behind the line.
  bool gathering() const { return code_ != nullptr; }

  const Fx25Counters& counters() const { return counters_; }

 private:
  void endOfBlock() {
    const Fx25Code& code = *code_;
    std::copy_n(block_.begin(), code.blockBytes, corrected_.begin());
    const int fixed = codecs_.decode(code, corrected_.data());
    // A decoder can miscorrect a block with too many errors into another
    // code word: trust the correction only when it yields a good frame.
    if (fixed >= 0 && holdsGoodFrame(std::span<const std::uint8_t>(corrected_.data(), code.dataBytes))) {
      ++counters_.recovered;
      counters_.symbolsCorrected += fixed;
      playBits(corrected_.data(), code.dataBytes * 8U, fixed);
      // The check bytes are not a frame: the plain receiver skips them.
      next_.resume(prevLevel_);
    } else {
      ++counters_.dropped;
      playBits(block_.data(), gathered_, -1);
    }
    code_ = nullptr;
    window_.clear();
  }

  // bits as line levels from the level before the block, which the plain
  // receiver saw last; played as they came they end at the line's level.
  void playBits(const std::uint8_t* bytes, std::size_t count, int corrected) {
    replayCorrected_ = corrected;
    std::uint8_t level = startLevel_;
    for (std::size_t i = 0; i < count; ++i) {
      if (((bytes[i >> 3] >> (i & 7U)) & 1U) == 0) level = level == 0 ? 1 : 0;
      replayLagBits_ = gathered_ - i - 1;
      next_.feedLevel(level);
    }
    replayCorrected_ = -1;
    replayLagBits_ = 0;
  }

  Next& next_;
  const Fx25Codecs& codecs_;
  bool enabled_ = true;
  std::uint8_t prevLevel_ = 0;
  std::uint8_t startLevel_ = 0;  // the level before the block
  Fx25TagWindow window_;
  const Fx25Code* code_ = nullptr;  // set while a block is gathered
  std::size_t gathered_ = 0;        // bits of the block so far
  int replayCorrected_ = -1;
  std::size_t replayLagBits_ = 0;
  Fx25Counters counters_;
  std::array<std::uint8_t, kFx25MaxBlockBytes> block_{};
  std::array<std::uint8_t, kFx25MaxBlockBytes> corrected_{};
};

}  // namespace quorvel
