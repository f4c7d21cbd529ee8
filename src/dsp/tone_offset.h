#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/tick.h"
#include "dsp/front_end_plan.h"

namespace quorvel {

// Finds how far the heard tones lie off the mode's (a transmitter or a
// receiver tuned a little off, an HF station tuned by ear), from the
// intervals between the crossings of a chain's band-passed signal, so that
// the tone shifter can move them back where the band-pass filter and the
// discriminator expect them.
//
// Each turn's intervals are split at the geometric mean of the two tones'
// half periods into the low tone's and the high tone's (those far outside
// either are noise, left out); the mean interval of each gives the tone's
// frequency as heard. A turn counts only when both tones are there and
// their intervals are as steady as a tone's in noise: noise alone crosses
// at every spacing the band-pass lets through and moves nothing. The
// offset is the mean of the two tones' distances from the mode's,
// added to the shift the audio had when they were measured, and followed
// with a time constant of some tenths of a second.
//
// The shift is applied only once the offset is beyond 4% of the tones'
// spacing (at most 40 Hz) and given up again below half that: a sender on
// its tones at 1200 baud costs nothing. At 300 baud the bound is lower:
// tones half their spacing off are measured at little more than that
// unshifted, and the shift must take over for them to be found at all. Fixed state, a few operations per crossing.
class ToneOffset {
 public:
  // The shift the audio should have now, in Hz (0: none).
  double shiftHz() const { return applied_; }
  double offsetHz() const { return offset_; }

  // How far the offset is followed either way: most of the tones' spacing
  // at 300 baud, where SSB is tuned by ear, 200 Hz at 1200.
  static double reachFor(const ToneBand& band) { return std::fmin(200.0, 0.6 * (band.highHz - band.lowHz)); }
  // reachHz: the furthest offset followed either way.
  void init(const ToneBand& band, double reachHz) {
    band_ = band;
    reach_ = reachHz;
    const double halfLow = static_cast<double>(kTickRate) / (2.0 * band.lowHz);
    const double halfHigh = static_cast<double>(kTickRate) / (2.0 * band.highHz);
    halfLow_ = halfLow;
    halfHigh_ = halfHigh;
    // Windows around the two half periods as wide as they can be without
    // meeting (the ratio of the tones r: (r - 1) / (r + 1) of each), and
    // no more than a fifth; in whole ticks, as the intervals come.
    const double ratio = band.highHz / band.lowHz;
    const double share = std::fmin(kWidest, 0.9 * (ratio - 1.0) / (ratio + 1.0));
    lowFirst_ = static_cast<std::uint32_t>(std::ceil(halfLow * (1.0 - share)));
    lowSpan_ = static_cast<std::uint32_t>(std::floor(halfLow * (1.0 + share))) - lowFirst_;
    highFirst_ = static_cast<std::uint32_t>(std::ceil(halfHigh * (1.0 - share)));
    highSpan_ = static_cast<std::uint32_t>(std::floor(halfHigh * (1.0 + share))) - highFirst_;
    engageHz_ = std::fmin(kMostEngage, kEngage * (band.highHz - band.lowHz));
    releaseHz_ = engageHz_ / 2.0;
    offset_ = 0.0;
    applied_ = 0.0;
  }

  // The intervals of each window and their sum.
  struct Sums {
    std::uint32_t lowSum = 0, lowCount = 0, highSum = 0, highCount = 0;
    bool operator==(const Sums&) const = default;
  };

  // One turn's intervals (ticks, at most 32767 each, at most 65535 of
  // them) of audio shifted by the applied offset.
  void measure(const Tick* intervals, std::size_t n) { judge(sums(intervals, n), n); }

  // The sums eight intervals at a time where there is SSE2, the rest one by
  // one as sumsOneByOne() does them all: the same sums.
  Sums sums(const Tick* intervals, std::size_t n) const {
    std::size_t i = 0;
    Sums s;
#if defined(__SSE2__)
    const __m128i lowFirst = _mm_set1_epi16(static_cast<short>(lowFirst_));
    const __m128i lowLast = _mm_set1_epi16(static_cast<short>(lowFirst_ + lowSpan_));
    const __m128i highFirst = _mm_set1_epi16(static_cast<short>(highFirst_));
    const __m128i highLast = _mm_set1_epi16(static_cast<short>(highFirst_ + highSpan_));
    const __m128i ones = _mm_set1_epi16(1);
    __m128i lowSum = _mm_setzero_si128(), highSum = _mm_setzero_si128();
    __m128i lowCount = _mm_setzero_si128(), highCount = _mm_setzero_si128();
    // The counts in 16-bit lanes: at most n / 8 each.
    for (; i + 8 <= n; i += 8) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(intervals + i));
      // Signed compares: every bound and interval is below 32768.
      const __m128i inLow =
          _mm_andnot_si128(_mm_or_si128(_mm_cmplt_epi16(d, lowFirst), _mm_cmpgt_epi16(d, lowLast)), _mm_set1_epi16(-1));
      const __m128i inHigh = _mm_andnot_si128(_mm_or_si128(_mm_cmplt_epi16(d, highFirst), _mm_cmpgt_epi16(d, highLast)),
                                              _mm_set1_epi16(-1));
      lowSum = _mm_add_epi32(lowSum, _mm_madd_epi16(_mm_and_si128(d, inLow), ones));
      highSum = _mm_add_epi32(highSum, _mm_madd_epi16(_mm_and_si128(d, inHigh), ones));
      lowCount = _mm_sub_epi16(lowCount, inLow);
      highCount = _mm_sub_epi16(highCount, inHigh);
    }
    s.lowSum = horizontalSum32(lowSum);
    s.highSum = horizontalSum32(highSum);
    s.lowCount = horizontalSum32(_mm_madd_epi16(lowCount, ones));
    s.highCount = horizontalSum32(_mm_madd_epi16(highCount, ones));
#endif
    addOneByOne(intervals + i, n - i, s);
    return s;
  }
  Sums sumsOneByOne(const Tick* intervals, std::size_t n) const {
    Sums s;
    addOneByOne(intervals, n, s);
    return s;
  }

 private:
  void addOneByOne(const Tick* intervals, std::size_t n, Sums& s) const {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t d = intervals[i];
      const std::uint32_t inLow = d - lowFirst_ <= lowSpan_ ? ~0U : 0U;
      const std::uint32_t inHigh = d - highFirst_ <= highSpan_ ? ~0U : 0U;
      s.lowSum += d & inLow;
      s.lowCount -= inLow;
      s.highSum += d & inHigh;
      s.highCount -= inHigh;
    }
  }
#if defined(__SSE2__)
  static std::uint32_t horizontalSum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  }
#endif

  // A turn's sums: counted when both tones are there, most of its
  // crossings theirs.
  void judge(const Sums& sums, std::size_t n) {
    const std::uint32_t lowSum = sums.lowSum, lowCount = sums.lowCount;
    const std::uint32_t highSum = sums.highSum, highCount = sums.highCount;
    if (lowCount < kLeastCrossings || highCount < kLeastCrossings) return;
    if (static_cast<double>(lowCount + highCount) < kLeastShare * static_cast<double>(n)) return;
    // Each tone's mean half period over the mode's: above 1, the tone is heard low.
    const double low = static_cast<double>(lowSum) / (static_cast<double>(lowCount) * halfLow_);
    const double high = static_cast<double>(highSum) / (static_cast<double>(highCount) * halfHigh_);
    // The keying's changes and noise pull both means towards the middle,
    // the high tone's further: on the mode's tones the estimate comes out
    // low by about kBias of the tones' spacing.
    const double residual = ((band_.lowHz / low - band_.lowHz) + (band_.highHz / high - band_.highHz)) / 2.0 +
                            kBias * (band_.highHz - band_.lowHz);
    const double seen = std::fmax(-reach_, std::fmin(reach_, applied_ + residual));
    offset_ += kStep * (seen - offset_);
    if (applied_ != 0.0 ? std::fabs(offset_) >= releaseHz_ : std::fabs(offset_) >= engageHz_) {
      applied_ = offset_;
    } else {
      applied_ = 0.0;
    }
  }

  // Found on noise sweeps of generated audio with tones off by up to 150 Hz
  // (mode 3) and 100 Hz (mode 1).
  static constexpr std::uint32_t kLeastCrossings = 3;
  static constexpr double kLeastShare = 0.7;  // of the turn's crossings in either window
  static constexpr double kWidest = 0.2;
  static constexpr double kBias = 0.03;
  // Of the way, each counted turn: 32 turns are about 0.7 s of audio at
  // 1200 baud, twice that at 300, where noise near the threshold moves it
  // more.
  static constexpr double kStep = 1.0 / 32.0;
  static constexpr double kEngage = 0.04;
  static constexpr double kMostEngage = 40.0;  // Hz

  ToneBand band_{};
  double reach_ = 0.0;
  double halfLow_ = 0.0;  // ticks
  double halfHigh_ = 0.0;
  // The windows: [first, first + span] ticks.
  std::uint32_t lowFirst_ = 0;
  std::uint32_t lowSpan_ = 0;
  std::uint32_t highFirst_ = 0;
  std::uint32_t highSpan_ = 0;
  double engageHz_ = 0.0;
  double releaseHz_ = 0.0;
  double offset_ = 0.0;
  double applied_ = 0.0;
};

}  // namespace quorvel
