#pragma once

#include <cstddef>
#include <span>

#include "dsp/front_end_plan.h"

namespace quorvel {

// The front end's pair of band-pass filters (flat and slope, see
// FrontEndPlan) for a mode's tones at one work rate. Their design costs some
// three million instructions, half a short decode's run, so the pairs for
// the modes and the work rates that the usual input rates come to are
// designed when the program is built, by the same code, and only other
// rates are designed at start-up.
struct BandPassDesign {
  ToneBand band;
  double workRate;
  std::size_t tapCount;
  const float* flatTaps;
  const float* slopeTaps;
};

// The designs made when the program was built.
std::span<const BandPassDesign> builtBandPassDesigns();

// flat and slope (each of the same odd length) for band at rate: from the
// built designs where they hold this band, rate and length, else designed now.
void frontEndBandPass(const ToneBand& band, double rate, std::span<float> flat, std::span<float> slope);

// The same, always designed now.
void designFrontEndBandPass(const ToneBand& band, double rate, std::span<float> flat, std::span<float> slope);

}  // namespace quorvel
