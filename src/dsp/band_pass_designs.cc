#include "dsp/band_pass_designs.h"

#include <algorithm>
#include <cmath>

#include "dsp/fir_design.h"

namespace quorvel {

void frontEndBandPass(const ToneBand& band, double rate, std::span<float> flat, std::span<float> slope) {
  for (const BandPassDesign& d : builtBandPassDesigns()) {
    // Exactly this band and rate: any other value designs other taps.
    if (d.band.lowHz == band.lowHz && d.band.highHz == band.highHz && d.band.baud == band.baud &&
        d.band.passMarginBauds == band.passMarginBauds && d.band.edgeBauds == band.edgeBauds && d.workRate == rate &&
        d.tapCount == flat.size()) {
      std::copy_n(d.flatTaps, d.tapCount, flat.begin());
      std::copy_n(d.slopeTaps, d.tapCount, slope.begin());
      return;
    }
  }
  designFrontEndBandPass(band, rate, flat, slope);
}

void designFrontEndBandPass(const ToneBand& band, double rate, std::span<float> flat, std::span<float> slope) {
  BandShape shape{};
  shape.passLowHz = band.lowHz - band.passMarginBauds * band.baud;
  shape.passHighHz = band.highHz + band.passMarginBauds * band.baud;
  shape.lowEdgeHz = band.edgeBauds * band.baud;
  shape.highEdgeHz = band.edgeBauds * band.baud;
  shape.tiltReferenceHz = std::sqrt(band.lowHz * band.highHz);
  // The slope: odd on a log-frequency scale, so that flat +/- slope tilts
  // the band up or down by the same amount (at the mode 3 tones, +/- 5.5 dB
  // between them).
  designBandPass(shape, rate, flat, slope, [&](double hz) { return slopeGain(band, hz); });
}

}  // namespace quorvel
