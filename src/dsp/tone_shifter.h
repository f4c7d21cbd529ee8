#pragma once

#include <array>
#include <cstddef>

#include "dsp/front_end_plan.h"

namespace quorvel {

// Moves audio whose tones sit off the mode's own (HF stations at 1600/1800
// Hz for a 600/800 Hz mode, a VHF receiver tuned a little off) onto the
// mode's tones, so that everything after it, the band-pass designed for
// the mode among it, works as for audio at the mode's tones. A complex
// band-pass passes the heard tones' band at positive frequencies only (the
// analytic signal of that band); turning it by the shift with a complex
// mixer and keeping the real part moves every frequency of the band by
// the same number of hertz, which keeps the tones' spacing and the keying.
// The band-pass also keeps out what would fold over 0 Hz onto the mode's
// band after the move.
//
// In place, a block at a time, at the work rate; fixed storage, the same
// work for every sample.
class ToneShifter {
 public:
  static constexpr std::size_t kMaxTaps = 127;
  static constexpr std::size_t kMaxBlock = 4096;
  static constexpr std::size_t kGroup = 16;  // outputs computed together

  // band: the mode's tones; shiftHz: how far the heard tones lie above
  // them (below when negative); rate: of the samples processed. False when
  // the heard band does not fit between 0 Hz and half the rate.
  bool init(const ToneBand& band, double shiftHz, double rate);
  // For a shift found as the audio goes (ToneOffset): a band-pass wide
  // enough for heard tones up to reachHz either way off the mode's moved
  // by shiftHz, and that shift until setShift().
  bool initFollowing(const ToneBand& band, double shiftHz, double reachHz, double rate);
  void reset();
  // The mixer's turn from the next block on; its phase goes on.
  // The first shift designs the band-pass (a millisecond or so, once): a
  // sender on the mode's tones costs no design at start-up.
  void setShift(double shiftHz) {
    if (!designed_ && shiftHz != 0.0) designTaps();
    step_ = shiftHz / rate_;
  }
  double shiftHz() const { return step_ * rate_; }
  // The mixer's phase has moved since the shift was last 0. With no shift,
  // process() turns it back to 0 over its next block (a few Hz off for that
  // block), so that delayOnly() can then take over without a step in the
  // tones' phase; switching back at any other phase puts the tones that far
  // round at once, which costs the frame on the air.
  bool turned() const { return phase_ != 0.0; }

  // n <= kMaxBlock samples, replaced by the moved ones (delayed by delaySeconds()).
  void process(float* samples, std::size_t n);
  // The same delay with nothing moved, the history kept: process() can
  // take over at any block without a step in time or a transient.
  void delayOnly(float* samples, std::size_t n);

  double delaySeconds() const { return delaySeconds_; }
  std::size_t taps() const { return tapCount_; }
  // The samples before the next block, as process() and delayOnly() keep
  // them: taps() - 1 of them, stride floats apart, from a caller that
  // delays the samples itself while nothing is moved.
  void setHistory(const float* samples, std::size_t stride) {
    for (std::size_t k = 0; k + 1 < tapCount_; ++k) buffer_[k] = samples[k * stride];
  }

 private:
  // The complex band-pass flat within halfWidth of centreHz.
  bool design(double centreHz, double halfWidth, double edge, double rate);
  // The taps of the band-pass sized by design().
  void designTaps();

  // Correlation taps of the complex band-pass: output i is the sum over k
  // of taps[k] * x[i + k], the real and imaginary parts.
  std::array<float, kMaxTaps> real_{};
  std::array<float, kMaxTaps> imag_{};
  std::size_t tapCount_ = 1;
  double rate_ = 1.0;
  double centre_ = 0.0;  // Hz, of the band passed
  double halfWidth_ = 0.0;
  double edge_ = 0.0;
  bool designed_ = false;
  double delaySeconds_ = 0.0;
  // The mixer: its phase at the next output, in turns (0..1), and the turn per sample.
  double phase_ = 0.0;
  double step_ = 0.0;
  // History (taps - 1 samples), the current block, and room for the last
  // group to read its full length: all of it zeros from init() on, and
  // untouched before (a comparator that shifts no tones leaves its pages
  // alone). The outputs are written before they are read.
  std::array<float, kMaxTaps - 1 + kMaxBlock + kGroup> buffer_;
  std::array<float, kMaxBlock + kGroup> out_;
};

}  // namespace quorvel
