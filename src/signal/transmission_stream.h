#pragma once

// quorvel-gen's transmission made a frame at a time, so that the generator's
// memory stays the same however many frames it sends: the frames, their line
// levels, the transitions and the tone are each made as they are used, and
// made again from the start for each output. Every number comes out as the
// in-memory AfskSignal of the same bursts gives it, by the same arithmetic in
// the same order.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/tick.h"
#include "signal/afsk_signal.h"
#include "signal/hdlc_encoder.h"
#include "signal/random_frame_maker.h"

namespace quorvel {

struct TransmissionLayout {
  std::size_t preambleFlags = 32;
  std::size_t flagsBetween = 4;   // within one burst
  std::size_t trailingFlags = 2;  // after the closing flag of a burst's last frame
  // 0: all frames in one burst. Otherwise every frame is a burst of its own
  // (preamble, frame, trailing flags), with this much silence between them.
  double silenceSeconds = 0;
  std::size_t fx25CheckBytes = 0;  // 16, 32 or 64: frames as FX.25 (HdlcLayout)
};

// The frames of a run (FCS included), read from the start as often as
// needed: held frames are not copied (they must outlive every reader), random
// ones are made again from the seed, so they take no memory.
class FrameSequence {
 public:
  explicit FrameSequence(std::span<const std::vector<std::uint8_t>> frames) : frames_(frames), count_(frames.size()) {}
  FrameSequence(std::size_t count, std::uint64_t seed, std::size_t minInfo, std::size_t maxInfo)
      : count_(count), random_(true), seed_(seed), minInfo_(minInfo), maxInfo_(maxInfo) {}

  std::size_t size() const { return count_; }

 private:
  friend class FrameReader;

  std::span<const std::vector<std::uint8_t>> frames_;
  std::size_t count_;
  bool random_ = false;
  std::uint64_t seed_ = 0;
  std::size_t minInfo_ = 0;
  std::size_t maxInfo_ = 0;
};

// One pass over a FrameSequence, from its first frame.
class FrameReader {
 public:
  explicit FrameReader(const FrameSequence& sequence) : sequence_(sequence), maker_(sequence.seed_) {}
  // The next frame; false after the last.
  bool next(std::vector<std::uint8_t>& frame);

 private:
  FrameSequence sequence_;
  RandomFrameMaker maker_;
  std::size_t index_ = 0;
};

// The line levels of the transmission a frame at a time: each frame with the
// flags around it (encodeHdlcFrame), NRZI-coded on from the level before it.
// With silence in the layout every frame is a burst, which starts at level
// 0; otherwise the first frame starts the one burst.
class LevelPieces {
 public:
  LevelPieces(const FrameSequence& frames, const TransmissionLayout& layout);
  // The next frame's levels, and whether a burst begins with them; false
  // after the last frame.
  bool next(std::vector<std::uint8_t>& levels, bool& startsBurst);

 private:
  FrameReader reader_;
  std::size_t count_;
  HdlcLayout hdlc_;
  bool burstPerFrame_;
  std::size_t index_ = 0;
  std::uint8_t level_ = 0;
  std::vector<std::uint8_t> frame_;
};

// The transitions of the transmission in ticks from the start of the
// stream, in order, as AfskSignal::transitionTicks gives them, to
// out(double), which returns false to stop.
template <typename Out>
void forEachTransitionTick(const AfskTones& tones, const FrameSequence& frames, const TransmissionLayout& layout,
                           const AfskOptions& options, Out out) {
  const double bitSeconds = afskBitSeconds(tones, options);
  LevelPieces pieces(frames, layout);
  BurstStarts starts(bitSeconds, options);
  std::vector<std::uint8_t> levels;
  bool startsBurst = false;
  double start = 0;
  double phase = 0;
  std::size_t bit = 0;  // within the burst
  bool going = true;
  while (going && pieces.next(levels, startsBurst)) {
    if (startsBurst) {
      start = starts.next(bit);
      phase = options.startPhaseCycles;
      bit = 0;
    }
    for (std::uint8_t level : levels) {
      const double hz = tones.hz(level);
      const double to = phase + hz * bitSeconds;
      forEachBitCrossing(bit, bitSeconds, hz, phase, to,
                         [&](double t) { going = going && out((start + t) * static_cast<double>(kTickRate)); });
      phase = to;
      ++bit;
    }
  }
}

// forEachTransitionTick through the capture effects: the times the capture
// stamps, in order.
template <typename Out>
void forEachCapturedTick(const AfskTones& tones, const FrameSequence& frames, const TransmissionLayout& layout,
                         const AfskOptions& options, const CaptureEffects& effects, Out out) {
  CaptureEffectsStream captured(effects);
  bool going = true;
  auto drain = [&] {
    for (double t = 0; going && captured.pop(t);) going = out(t);
    return going;
  };
  forEachTransitionTick(tones, frames, layout, options, [&](double tick) {
    captured.push(tick);
    return drain();
  });
  captured.finish();
  drain();
}

// AfskSignal's shape for renderTone (audio_signal.h), made as it is asked
// for: burst i after burst i - 1, and the times within a burst only forward,
// as renderTone asks. One pass over the frames first finds the length.
class AfskSignalStream {
 public:
  AfskSignalStream(const AfskTones& tones, const FrameSequence& frames, const TransmissionLayout& layout,
                   const AfskOptions& options);

  class Burst {
   public:
    double durationSeconds() const { return bitSeconds_ * static_cast<double>(bitCount_); }
    // AfskPhaseModel::phaseCycles; t no earlier than at the call before.
    // Inline for a bit of the frame held, as nearly every sample's is.
    double phaseCycles(double t) {
      if (t > 0 && t < durationSeconds()) {
        const auto bit = std::min(static_cast<std::size_t>(t / bitSeconds_), bitCount_ - 1);
        if (bit >= first_ && bit - first_ < levels_.size()) return phaseInFrame(bit, t);
      }
      return phaseBeyondFrame(t);
    }

   private:
    friend class AfskSignalStream;
    double hz(std::uint8_t level) const { return tones_.hz(level); }
    // The levels in place of those held, with their phases from phase on.
    void hold(double phase);
    void advance();
    double phaseInFrame(std::size_t bit, double t) const {
      const std::size_t i = bit - first_;
      return phases_[i] + hz(levels_[i]) * (t - static_cast<double>(bit) * bitSeconds_);
    }
    double phaseBeyondFrame(double t);

    AfskTones tones_{};
    double bitSeconds_ = 0;
    LevelPieces* pieces_ = nullptr;
    std::size_t bitCount_ = 0;
    double startPhase_ = 0;
    std::size_t first_ = 0;             // the burst's bit that levels_[0] is
    std::vector<std::uint8_t> levels_;  // one frame's
    std::vector<double> phases_;        // at the start of each of them, and after the last
  };

  std::size_t burstCount() const { return burstCount_; }
  double durationSeconds() const { return durationSeconds_; }
  double burstStartSeconds(std::size_t i) {
    reach(i);
    return start_;
  }
  Burst& burst(std::size_t i) {
    reach(i);
    return burst_;
  }

 private:
  void reach(std::size_t i) {
    if (i == current_) return;
    assert(i == current_ + 1 && i < burstCount_);
    begin();
  }
  void begin();

  TransmissionLayout layout_;
  LevelPieces pieces_;
  BurstStarts starts_;
  std::size_t burstCount_ = 0;
  std::size_t onlyBurstBits_ = 0;  // without silence: the bits of the one burst
  double durationSeconds_ = 0;
  std::size_t current_ = static_cast<std::size_t>(-1);
  double start_ = 0;
  Burst burst_;
};

}  // namespace quorvel
