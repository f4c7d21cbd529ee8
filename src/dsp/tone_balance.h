#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/front_end_plan.h"
#include "dsp/kernels.h"

namespace quorvel {

// Steers one receive chain's equalisation so that its two tones come out
// about equally strong, whatever tilt the receiver put on them: the
// comparator's discriminator needs balanced tones, and a receiver's tilt
// (flat, de-emphasised, pre-emphasised) is not known in advance.
//
// It watches the crossings of the chain's own equalised signal: a crossing
// that ends about half a period of the low tone after the one before is the
// low tone's, likewise for the high tone, and the slope there times that
// half period is the tone's amplitude (times pi, the same for both). Other
// crossings (noise, tone changes) are ignored. From the two smoothed
// amplitudes and the tilt that produced them it works out the tilt that
// would balance them, and moves towards it with a time constant of about
// half a second: slow enough that noise between and within frames hardly
// moves it, fast enough to settle within a station's first frame.
//
// The tilt is in units of the comparator's slope filter (flat + tilt *
// slope, about 6 dB per octave each). Fixed state, constant work per
// crossing.
class ToneBalance {
 public:
  // The amplitudes as the crossings of one stretch of audio move them, held
  // by the caller (in registers, inside its own pass over the crossings)
  // and handed back to update(). A crossing at ticks (absolute) with the
  // equalised signal's slope there (any unit proportional to the signal)
  // ends the time since the one before; when that is within a tolerance of
  // a tone's half period, the slope times it is the tone's amplitude (times
  // pi, the same for both), and moves that tone's smoothed amplitude.
  using Measure = ToneMeasureState;

  // updateSeconds: the audio between two calls of update().
  void init(const ToneBand& band, double updateSeconds);

  // Where the next stretch's crossings start from.
  Measure measure() const { return measure_; }
  // The measure moved by each of n crossings in turn, whose times never
  // fall (the kernels' toneMeasure).
  void measureCrossings(Measure& measure, const std::int64_t* ticks, const float* slopes, std::size_t n) const;
  // The measure after the stretch's n crossings; then the tilt is moved.
  // Nothing moves without a crossing (silence).
  void update(const Measure& measure, std::size_t n);

  float tilt() const { return tilt_; }

 private:
  Measure measure_;
  float slopeGain_ = 0.0f;  // the slope filter's gain at the high tone; minus it at the low
  float step_ = 0.0f;       // of the way to the balancing tilt per update
  float tilt_ = 0.0f;
};

}  // namespace quorvel
