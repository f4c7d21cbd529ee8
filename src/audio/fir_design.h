#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <span>

// Linear-phase FIR design, run once at start-up (never on the sample path).
// Every filter here has an odd number of symmetric taps, so it delays every
// frequency by the same (taps - 1) / 2 samples: the two tones of a mode keep
// their relative timing, and a crossing's time can be corrected exactly.

// The amplitude wanted from a band-pass front end, as a function of frequency.
struct BandShape {
  double passLowHz;         // lower edge of the flat part of the passband
  double passHighHz;        // upper edge
  double lowEdgeHz;         // width of the raised-cosine roll-off below the passband
  double highEdgeHz;        // and above it
  double tiltDbPerOctave;   // equalisation across the band; 0 is flat
  double tiltReferenceHz;   // frequency at which the tilt has gain 1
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

// Fills taps (odd count) from the shape, scaled to gain 1 at the tilt's
// reference frequency.
void designBandPass(const BandShape& shape, double sampleRate, std::span<float> taps);

// Taps of a half-band low-pass (odd count of the form 4k + 3): every second
// tap but the centre is zero. With 27 taps it passes up to 0.16 of the input
// rate and stops, from 0.34 on, what would alias onto that band when every
// second sample is dropped.
void designHalfBand(std::span<float> taps);

// The amplitude response of the taps at hz, with the constant delay taken
// out: signed, negative where the filter inverts the phase.
double firGain(std::span<const float> taps, double sampleRate, double hz);

template <typename Gain>
void designLinearPhase(std::span<float> taps, double sampleRate, Gain gain) {
  const int half = static_cast<int>(taps.size() / 2);
  // The midpoint rule on a grid fine enough that the taps do not depend on it.
  constexpr int kGrid = 4096;
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  const double step = sampleRate / 2.0 / kGrid;
  // Only the grid points where the gain is not zero: a band-pass is zero
  // over most of the grid, and a zero term leaves the sum as it is (the sum
  // starts at +0 and never becomes -0), so the taps come out the same with
  // a fraction of the cosines.
  std::array<double, kGrid> sampled;
  std::array<int, kGrid> points;
  std::size_t count = 0;
  for (int g = 0; g < kGrid; ++g) {
    const double value = gain((g + 0.5) * step);
    if (value == 0.0) continue;
    sampled[count] = value;
    points[count] = g;
    ++count;
  }
  for (int n = 0; n <= half; ++n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      const int g = points[i];
      sum += sampled[i] * std::cos(kTwoPi * (g + 0.5) * step * n / sampleRate);
    }
    const double tap = 2.0 * sum * step / sampleRate * kaiserWindow(n, half, 6.0);
    taps[static_cast<std::size_t>(half + n)] = static_cast<float>(tap);
    taps[static_cast<std::size_t>(half - n)] = static_cast<float>(tap);
  }
}
