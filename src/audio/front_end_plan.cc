#include "audio/front_end_plan.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "audio/fir_design.h"

std::optional<ToneBand> toneBandForMode(int modeNumber) {
  switch (modeNumber) {
    case 1: return ToneBand{600.0, 800.0, 300.0};
    case 2: return ToneBand{1300.0, 2100.0, 1200.0};
    case 3: return ToneBand{1200.0, 2200.0, 1200.0};
    default: return std::nullopt;
  }
}

bool planFrontEnd(const ToneBand& band, double inputRate, const ComparatorSettings& settings,
                  FrontEndPlan& plan) {
  if (!(inputRate >= kMinSampleRate && inputRate <= kMaxSampleRate)) return false;
  plan = FrontEndPlan{};
  plan.inputRate = inputRate;
  if (!settings.filter) {
    plan.decimatorMinRate = inputRate * 2.0;  // no stage
    plan.workRate = inputRate;
    plan.taps[0] = 1.0f;
    plan.tapCount = 1;
    return true;
  }
  // Keep about seven samples per cycle of the upper tone: enough for the
  // crossing placement to stay within a few hundredths of a tick.
  plan.decimatorMinRate = std::max(kMinSampleRate, 7.25 * band.highHz);
  double rate = inputRate;
  while (rate / 2.0 >= plan.decimatorMinRate) rate /= 2.0;
  plan.workRate = rate;

  // The passband spans the tones and half the bit rate beyond them, where
  // most of the keyed signal's energy lies; the lower roll-off ends well
  // above DC, which a comparator must never see.
  BandShape shape{};
  shape.passLowHz = band.lowHz - 0.5 * band.baud;
  shape.passHighHz = band.highHz + 0.5 * band.baud;
  shape.lowEdgeHz = std::min(0.5 * band.baud, 0.75 * shape.passLowHz);
  shape.highEdgeHz = 0.5 * band.baud;
  shape.tiltDbPerOctave = settings.tiltDbPerOctave;
  shape.tiltReferenceHz = std::sqrt(band.lowHz * band.highHz);
  // About four bits long: sharp enough for the roll-offs, short enough to
  // smear a tone change over little more than a bit.
  std::size_t taps = static_cast<std::size_t>(std::lround(4.0 * rate / band.baud)) | 1u;
  taps = std::min(taps, BandPassFilter::kMaxTaps);
  plan.tapCount = taps;
  designBandPass(shape, rate, std::span<float>(plan.taps.data(), taps));
  plan.filterDelaySeconds = static_cast<double>(taps / 2) / rate;
  return true;
}
