#pragma once

// 9600-baud G3RUH test signal: the NRZI line levels of a transmission
// scrambled (1 + x^12 + x^17), sent as a baseband of raised-cosine pulses
// as a modem's transmit filter shapes them, with what the radio path does
// to it on the way to a receiver's data port. Test equipment, not the
// receive path: it may allocate and use floating point freely.

#include <cstddef>
#include <functional>

#include "signal/afsk_signal.h"
#include "signal/audio_signal.h"
#include "signal/transmission_stream.h"

namespace quorvel {

inline constexpr double kG3ruhBaud = 9600.0;

// What a receiver and its data port do to the baseband, after the noise.
struct BasebandEffects {
  // A receiver's IF filter seen in the baseband: a two-pole Butterworth
  // low-pass at this frequency, with its group delay (0: none).
  double lowPassHz = 0.0;
  // An AC-coupled data port: a one-pole high-pass at this frequency (0: none).
  double highPassHz = 0.0;
  // The discriminator's sense the other way round.
  bool invert = false;
  // A DC level added (full scale 1), and a slow sine wander of that size
  // about it at wanderHz (0: a steady offset).
  double dcOffset = 0.0;
  double wanderHz = 0.0;
  double wanderAmplitude = 0.0;
};

// The whole transmission (bursts as the layout makes them, the silence of
// the options between them) through the noise of the audio options and the
// effects, block by block to write(samples, n); false as soon as write
// returns false. amplitude: the pulses' peak, full scale 1.
bool streamG3ruhSignal(const FrameSequence& frames, const TransmissionLayout& layout, const AfskOptions& afsk,
                       const AudioSignalOptions& audio, const BasebandEffects& effects,
                       const std::function<bool(const float*, std::size_t)>& write);

}  // namespace quorvel
