/*
 * Builds symmetric FIR taps from a wanted response, tapered by a Kaiser window. For a band-pass,
 * designLinearPhase samples bandGain over frequency, then scaleToReference measures the finished
 * taps with firGain and divides by the result. The half-band's ideal taps have a closed form, so
 * they are computed directly and divided by their sum. The functions keep no state and write only
 * into the caller's span.
 */
#include "dsp/fir_design.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace quorvel {

namespace {

// Modified Bessel function of the first kind, order 0, by its power series;
// converges fast for the window's arguments (below about 20).
double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarterSquare = x * x / 4.0;
  // The stop is relative to the sum, and the cap on k ends the loop for any x.
  for (int k = 1; k < 64 && term > 1e-12 * sum; ++k) {
    term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
  }
  return sum;
}

}  // namespace

double kaiserWindow(int n, int half, double beta) {
  if (half == 0) return 1.0;
  const double r = static_cast<double>(n) / static_cast<double>(half);
  // An n beyond half would make the root's argument negative, hence NaN; fmax holds it at 0.
  return besselI0(beta * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / besselI0(beta);
}

double bandGain(const BandShape& shape, double hz) {
  double gain = 1.0;
  if (hz < shape.passLowHz) {
    const double below = shape.passLowHz - hz;
    // Returning here also keeps a zero-width edge from dividing by zero below. With passLowHz 1000
    // and lowEdgeHz 200, 900 Hz gives below = 100 and gain 0.5.
    if (below >= shape.lowEdgeHz) return 0.0;
    gain = 0.5 * (1.0 + std::cos(std::numbers::pi * below / shape.lowEdgeHz));
  } else if (hz > shape.passHighHz) {
    const double above = hz - shape.passHighHz;
    if (above >= shape.highEdgeHz) return 0.0;
    gain = 0.5 * (1.0 + std::cos(std::numbers::pi * above / shape.highEdgeHz));
  }
  if (shape.tiltDbPerOctave != 0.0 && hz > 0.0) {
    // dB per octave is a power law: gain = (f / f_ref) ^ (dB / 20 log10 2).
    const double exponent = shape.tiltDbPerOctave / (20.0 * std::log10(2.0));
    gain *= std::pow(hz / shape.tiltReferenceHz, exponent);
  }
  return gain;
}

void designBandPass(const BandShape& shape, double sampleRate, std::span<float> taps) {
  assert(taps.size() % 2 == 1);
  designLinearPhase(taps, sampleRate, [&shape](double hz) { return bandGain(shape, hz); });
  scaleToReference(shape, sampleRate, taps);
}

void scaleToReference(const BandShape& shape, double sampleRate, std::span<float> taps) {
  const double reference = firGain(taps, sampleRate, shape.tiltReferenceHz);
  // A zero or negative gain leaves the taps unscaled, which avoids a division by zero or a flipped
  // sign.
  if (reference > 0.0) {
    for (float& t : taps) t = static_cast<float>(static_cast<double>(t) / reference);
  }
}

void designHalfBand(std::span<float> taps) {
  // This length makes half odd (27 taps: 13), so the outermost taps fall on nonzero offsets.
  assert(taps.size() % 4 == 3);
  const int half = static_cast<int>(taps.size() / 2);
  double sum = 0.0;
  for (int n = -half; n <= half; ++n) {
    double ideal = 0.5;
    // n = 0 would be 0/0, so it takes the limit 0.5; n = 1 gives 0.318 and n = 3 gives -0.106.
    if (n != 0) ideal = std::sin(std::numbers::pi * n / 2.0) / (std::numbers::pi * n);
    const double tap = ideal * kaiserWindow(n, half, 7.0);
    taps[static_cast<std::size_t>(n + half)] = static_cast<float>(tap);
    sum += tap;
  }
  // Unity gain at DC.
  for (float& t : taps) t = static_cast<float>(static_cast<double>(t) / sum);
}

double firGain(std::span<const float> taps, double sampleRate, double hz) {
  // Symmetric taps: the response is real once the constant delay is removed.
  const int half = static_cast<int>(taps.size() / 2);
  double amplitude = 0.0;
  for (int n = -half; n <= half; ++n) {
    amplitude += static_cast<double>(taps[static_cast<std::size_t>(n + half)]) *
                 std::cos(2.0 * std::numbers::pi * hz * n / sampleRate);
  }
  return amplitude;
}

}  // namespace quorvel
