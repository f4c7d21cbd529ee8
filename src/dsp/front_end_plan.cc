#include "dsp/front_end_plan.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "dsp/band_pass_designs.h"

namespace quorvel {

std::optional<ToneBand> toneBandForMode(int modeNumber) {
  switch (modeNumber) {
    case 1:
      return ToneBand{600.0, 800.0, 300.0, 0.3, 0.2};
    case 2:
      return ToneBand{1300.0, 2100.0, 1200.0, 0.3, 0.2};
    case 3:
      return ToneBand{1200.0, 2200.0, 1200.0, 0.1, 0.2};
    default:
      return std::nullopt;
  }
}

double bandBottomHz(const ToneBand& band) { return band.lowHz - (band.passMarginBauds + band.edgeBauds) * band.baud; }

double bandTopHz(const ToneBand& band) { return band.highHz + (band.passMarginBauds + band.edgeBauds) * band.baud; }

double slopeGain(const ToneBand& band, double hz) {
  const double x = hz / std::sqrt(band.lowHz * band.highHz);
  return (x - 1.0 / x) / 2.0;
}

bool planFrontEnd(const ToneBand& band, double inputRate, bool filter, FrontEndPlan& plan, double shiftHz) {
  if (!(inputRate >= kMinSampleRate && inputRate <= kMaxSampleRate)) return false;
  if (shiftHz != 0.0 && (!filter || bandTopHz(band) + shiftHz >= inputRate / 2.0)) return false;
  plan = FrontEndPlan{};
  plan.shiftHz = shiftHz;
  plan.filter = filter;
  plan.inputRate = inputRate;
  if (!filter) {
    plan.decimatorMinRate = inputRate * 2.0;  // no stage
    plan.workRate = inputRate;
    plan.flatTaps[0] = 1.0f;
    plan.tapCount = 1;
    return true;
  }
  // The band's upper edge stays below a third of the work rate, where the
  // half-band stages pass it flat and the crossing placement holds; lower
  // rates make the filters and the crossing search cheaper.
  // Before the shift the heard tones need that room.
  plan.decimatorMinRate = std::max(4000.0, 3.6 * std::max(band.highHz, band.highHz + shiftHz));
  double rate = inputRate;
  while (rate / 2.0 >= plan.decimatorMinRate) rate /= 2.0;
  plan.workRate = rate;

  // About four bits long: enough for the roll-offs, and a tone change is
  // smeared over little more than a bit.
  std::size_t taps = static_cast<std::size_t>(std::lround(4.0 * rate / band.baud)) | 1u;
  taps = std::min(taps, BandPassFilter::kMaxTaps);
  plan.tapCount = taps;
  frontEndBandPass(band, rate, std::span<float>(plan.flatTaps.data(), taps),
                   std::span<float>(plan.slopeTaps.data(), taps));
  plan.filterDelaySeconds = static_cast<double>(taps / 2) / rate;
  return true;
}

}  // namespace quorvel
