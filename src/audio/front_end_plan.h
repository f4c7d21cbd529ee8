#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "audio/band_pass_filter.h"

// The two tones and the bit rate of a packet type, as a transmitter sends them.
struct ToneBand {
  double lowHz;
  double highHz;
  double baud;
};

// The tones of menu mode 1, 2 or 3; nothing for any other number.
std::optional<ToneBand> toneBandForMode(int modeNumber);

// The lowest and highest sample rates the front end accepts, in Hz.
inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 192000.0;

// How one software comparator is set up.
struct ComparatorSettings {
  // False models a bare comparator on the receiver's audio: no decimation,
  // no filter, the sign of each input sample.
  bool filter = true;
  // Equalisation built into the band-pass, in dB per octave around the
  // centre of the tones: positive lifts the upper tone (undoes de-emphasis).
  double tiltDbPerOctave = 0.0;
};

// Everything start-up derives for one comparator from the tones, the input's
// sample rate and the settings: the decimation, the rate the filter runs at,
// its taps and the delay of the whole front end.
struct FrontEndPlan {
  double inputRate = 0.0;
  double decimatorMinRate = 0.0;  // the decimator halves while it stays at or above this
  double workRate = 0.0;
  std::array<float, BandPassFilter::kMaxTaps> taps{};
  std::size_t tapCount = 1;
  double filterDelaySeconds = 0.0;  // of the band-pass alone
};

// False when the rate is outside kMinSampleRate .. kMaxSampleRate.
bool planFrontEnd(const ToneBand& band, double inputRate, const ComparatorSettings& settings,
                  FrontEndPlan& plan);
