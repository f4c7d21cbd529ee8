#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <span>

namespace quorvel {

// Linear-phase FIR design, run once at start-up (never on the sample path).
// Every filter here has an odd number of symmetric taps, so it delays every
// frequency by the same (taps - 1) / 2 samples: the two tones of a mode keep
// their relative timing, and a crossing's time can be corrected exactly.

// The amplitude wanted from a band-pass front end, as a function of frequency.
struct BandShape {
  double passLowHz;        // lower edge of the flat part of the passband
  double passHighHz;       // upper edge
  double lowEdgeHz;        // width of the raised-cosine roll-off below the passband
  double highEdgeHz;       // and above it
  double tiltDbPerOctave;  // equalisation across the band; 0 is flat
  double tiltReferenceHz;  // frequency at which the tilt has gain 1
};

// The gain of the shape at f Hz (not yet windowed or sampled).
double bandGain(const BandShape& shape, double hz);

// Kaiser window over 2 * half + 1 taps, at offset n from the centre.
double kaiserWindow(int n, int half, double beta);

// Fills taps (odd count) with the linear-phase FIR whose amplitude follows
// gain(hz) from 0 to half the sample rate: the inverse cosine transform of
// the gain, sampled on a dense grid, under a Kaiser window.
template <typename Gain>  // Gain: double(double hz)
void designLinearPhase(std::span<float> taps, double sampleRate, Gain gain);
// The same for several sets of taps of one length, each as designLinearPhase
// makes it alone, in one pass over the grid.
template <std::size_t kSets, typename Gains>  // Gains: std::array<double, kSets>(double hz)
void designLinearPhaseSets(const std::array<std::span<float>, kSets>& taps, double sampleRate, Gains gains);

// Fills taps (odd count) from the shape, scaled to gain 1 at the tilt's
// reference frequency.
void designBandPass(const BandShape& shape, double sampleRate, std::span<float> taps);
// The same, and beside it second (as many taps) for the shape's gain times
// secondGain(hz), not scaled: the comparator's flat and slope filters.
template <typename SecondGain>  // SecondGain: double(double hz)
void designBandPass(const BandShape& shape, double sampleRate, std::span<float> taps, std::span<float> second,
                    SecondGain secondGain);
// Divides taps by their gain at the shape's tilt reference (when positive).
void scaleToReference(const BandShape& shape, double sampleRate, std::span<float> taps);

// Taps of a half-band low-pass (odd count of the form 4k + 3): every second
// tap but the centre is zero. With 27 taps it passes up to 0.16 of the input
// rate and stops, from 0.34 on, what would alias onto that band when every
// second sample is dropped.
void designHalfBand(std::span<float> taps);

// The amplitude response of the taps at hz, with the constant delay taken
// out: signed, negative where the filter inverts the phase.
double firGain(std::span<const float> taps, double sampleRate, double hz);

template <std::size_t kSets, typename Gains>
void designLinearPhaseSets(const std::array<std::span<float>, kSets>& taps, double sampleRate, Gains gains) {
  const int half = static_cast<int>(taps[0].size() / 2);
  // The midpoint rule on a grid fine enough that the taps do not depend on it.
  constexpr int kGrid = 4096;
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  const double step = sampleRate / 2.0 / kGrid;
  // Only the grid points where some gain is not zero: a band-pass is zero
  // over most of the grid, and a zero term leaves a sum as it is (the sum
  // starts at +0 and never becomes -0), so the taps come out the same with
  // a fraction of the cosines; the sets share theirs.
  std::array<std::array<double, kSets>, kGrid> sampled;
  std::array<int, kGrid> points;
  std::size_t count = 0;
  for (int g = 0; g < kGrid; ++g) {
    const std::array<double, kSets> values = gains((g + 0.5) * step);
    bool any = false;
    for (double value : values) any = any || value != 0.0;
    if (!any) continue;
    sampled[count] = values;
    points[count] = g;
    ++count;
  }
  for (int n = 0; n <= half; ++n) {
    std::array<double, kSets> sums{};
    for (std::size_t i = 0; i < count; ++i) {
      const int g = points[i];
      const double c = std::cos(kTwoPi * (g + 0.5) * step * n / sampleRate);
      for (std::size_t set = 0; set < kSets; ++set) sums[set] += sampled[i][set] * c;
    }
    const double window = kaiserWindow(n, half, 6.0);
    for (std::size_t set = 0; set < kSets; ++set) {
      const double tap = 2.0 * sums[set] * step / sampleRate * window;
      taps[set][static_cast<std::size_t>(half + n)] = static_cast<float>(tap);
      taps[set][static_cast<std::size_t>(half - n)] = static_cast<float>(tap);
    }
  }
}

template <typename Gain>
void designLinearPhase(std::span<float> taps, double sampleRate, Gain gain) {
  designLinearPhaseSets<1>({taps}, sampleRate, [&gain](double hz) { return std::array<double, 1>{gain(hz)}; });
}

template <typename SecondGain>
void designBandPass(const BandShape& shape, double sampleRate, std::span<float> taps, std::span<float> second,
                    SecondGain secondGain) {
  designLinearPhaseSets<2>({taps, second}, sampleRate, [&](double hz) {
    const double gain = bandGain(shape, hz);
    return std::array<double, 2>{gain, gain * secondGain(hz)};
  });
  scaleToReference(shape, sampleRate, taps);
}

}  // namespace quorvel
