#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "dsp/band_pass_filter.h"

namespace quorvel {

// The two tones and the bit rate of a packet type, as a transmitter sends
// them, and how far the receiving band-pass reaches beyond the tones.
struct ToneBand {
  double lowHz;
  double highHz;
  double baud;
  // Flat passband from lowHz - margin to highHz + margin, then raised-cosine
  // roll-offs of edge; both in bit rates. Found on noise sweeps: wider lets
  // in noise, narrower smears the keying.
  double passMarginBauds;
  double edgeBauds;
};

// The tones of menu mode 1, 2 or 3; nothing for any other number.
std::optional<ToneBand> toneBandForMode(int modeNumber);

// The lowest and the highest frequency the band-pass lets through at all.
double bandBottomHz(const ToneBand& band);
double bandTopHz(const ToneBand& band);

// The lowest and highest sample rates the front end accepts, in Hz.
inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 192000.0;

// Everything start-up derives for the front end from the tones and the
// input's sample rate: the decimation, the rate the filters run at, and two
// band-pass filters of one length: a flat one, and one whose gain rises
// through the band (with the tones' centre at 0, falling below it), so that
// flat + w * slope is a band-pass tilted by about 6 w dB per octave. Any
// number of differently equalised chains then costs two filters.
struct FrontEndPlan {
  bool filter = true;  // false: the bare comparator, the input's own samples
  double inputRate = 0.0;
  double decimatorMinRate = 0.0;  // the decimator halves while it stays at or above this
  double workRate = 0.0;
  std::size_t tapCount = 1;
  std::array<float, BandPassFilter::kMaxTaps> flatTaps{};
  std::array<float, BandPassFilter::kMaxTaps> slopeTaps{};
  double filterDelaySeconds = 0.0;  // of the band-pass alone
  // How far the heard tones lie above the mode's (ToneShifter moves them
  // there first); 0: the audio is at the mode's tones.
  double shiftHz = 0.0;
};

// The slope filter's gain relative to the flat one at hz: (x - 1/x) / 2
// with x = hz / sqrt(lowHz * highHz), 0 between the tones, odd on a
// log-frequency scale (at the mode 3 tones -0.31 and +0.31).
double slopeGain(const ToneBand& band, double hz);

// False when the rate is outside kMinSampleRate .. kMaxSampleRate, or when
// the heard band (the mode's moved by shiftHz) does not fit below half of
// it. filter false plans the bare comparator: no decimation, no filter, no
// shift.
bool planFrontEnd(const ToneBand& band, double inputRate, bool filter, FrontEndPlan& plan, double shiftHz = 0.0);

}  // namespace quorvel
