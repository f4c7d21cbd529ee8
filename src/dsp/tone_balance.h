#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dsp/front_end_plan.h"
#include "dsp/simd_float.h"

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
  // and handed back to update().
  class Measure {
   public:
    // A crossing at ticks (absolute), the equalised signal's slope there
    // (any unit proportional to the signal).
    void crossing(std::int64_t ticks, float slope) {
      const auto since = static_cast<float>(ticks - last_);
      last_ = ticks;
      const float amplitude = std::abs(slope) * since;
      // Selects, not branches: in noise which tone a crossing counts for
      // (if any) is random. The two windows do not overlap.
      const float lowStep = std::abs(since - halfLow_) < kPeriodTolerance * halfLow_ ? kAmplitudeStep : 0.0f;
      const float highStep = std::abs(since - halfHigh_) < kPeriodTolerance * halfHigh_ ? kAmplitudeStep : 0.0f;
      low_ += lowStep * (amplitude - low_);
      high_ += highStep * (amplitude - high_);
    }

   private:
    friend class ToneBalance;
    // Found on noise sweeps of generated audio (flat, de- and
    // pre-emphasised, with the noise tilted alike or white after the tilt),
    // in mode 3: a crossing counts for a tone when it ends within this
    // share of the tone's half period after the one before; each counted
    // crossing moves its tone's amplitude this share of the way.
    static constexpr float kPeriodTolerance = 0.15f;
    static constexpr float kAmplitudeStep = 1.0f / 16.0f;

    std::int64_t last_ = 0;
    float low_ = 1.0f;
    float high_ = 1.0f;
    float halfLow_ = 0.0f;
    float halfHigh_ = 0.0f;
  };

  // updateSeconds: the audio between two calls of update().
  void init(const ToneBand& band, double updateSeconds);

  // Where the next stretch's crossings start from.
  Measure measure() const { return measure_; }
  // measure.crossing() for each of n crossings in turn, whose times never
  // fall: the same floats. Where the processor has AVX2 the crossings'
  // tests run eight at a time and only the counted ones go through the
  // amplitudes' recurrences (a crossing that counts for no tone leaves them
  // as they are: they stay finite and not -0).
  void measureCrossings(Measure& measure, const std::int64_t* ticks, const float* slopes, std::size_t n) const;
  // The eight-wide kernel where the processor has AVX2 (as init()
  // chooses), or crossing() one by one everywhere; tests compare them.
  void useWideKernel(bool wide) { wide_ = wide && wideFloats(); }
  // The measure after the stretch's n crossings; then the tilt is moved.
  // Nothing moves without a crossing (silence).
  void update(const Measure& measure, std::size_t n);

  float tilt() const { return tilt_; }

 private:
#if defined(QUORVEL_WIDE)
  // False, and the measure left partly moved, where two crossings of the
  // stretch lie 2^31 ticks or more apart.
  QUORVEL_WIDE static bool measureWide(Measure& measure, const std::int64_t* ticks, const float* slopes,
                                       std::size_t n);
#endif

  Measure measure_;
  bool wide_ = false;
  float slopeGain_ = 0.0f;  // the slope filter's gain at the high tone; minus it at the low
  float step_ = 0.0f;       // of the way to the balancing tilt per update
  float tilt_ = 0.0f;
};

}  // namespace quorvel
