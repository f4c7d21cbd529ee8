#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// The signal kernels: every loop of the audio front end that runs vector
// code, each written once per level, the plain scalar one beside the vector
// ones (kernels_scalar.cc, kernels_sse.cc, kernels_avx2.cc; only the last is
// compiled for AVX2). Every level gives the same floats bit for bit as the
// scalar one: the same operations on each output in the same order, and no
// FMA (tests/dsp/kernels_test.cc holds them equal). The front end calls
// them through kernels(), the one table the process chose at start-up.
//
// A new kernel is one entry below, a function in kernels_scalar.cc, the
// vector ones where a level has them (a level without one takes the level
// below's), and a case in the kernels test and fuzz target.
enum class KernelLevel : std::uint8_t {
  scalar,  // plain loops, one value at a time
  sse,     // four floats a vector (SSE2, or the compiler's generic vectors)
  avx2,    // eight floats a vector where the processor has AVX2
};

// The running state of a tone measure (ToneBalance::Measure): the last
// crossing's time, the two tones' smoothed amplitudes and half periods.
struct ToneMeasureState {
  // A crossing counts for a tone when it ends within this share of the
  // tone's half period after the one before; each counted crossing moves
  // its tone's amplitude this share of the way (found on noise sweeps of
  // generated audio, flat, de- and pre-emphasised, in mode 3).
  static constexpr float kPeriodTolerance = 0.15f;
  static constexpr float kAmplitudeStep = 1.0f / 16.0f;

  std::int64_t last = 0;  // ticks
  float low = 1.0f;
  float high = 1.0f;
  float halfLow = 0.0f;  // ticks
  float halfHigh = 0.0f;
};

// The tone offset's windows (ToneOffset), in ticks: an interval d is the low
// tone's when lowFirst <= d <= lowLast, above its median when d >
// lowMedian, below it when d < lowMedian; likewise the high tone's. Every
// bound below 32768.
struct ToneOffsetWindows {
  std::uint32_t lowFirst, lowLast, lowMedian, highFirst, highLast, highMedian;
};
// Each window's intervals, and of those the ones above and below its median.
struct ToneOffsetCounts {
  std::uint32_t low = 0, lowAbove = 0, lowBelow = 0;
  std::uint32_t high = 0, highAbove = 0, highBelow = 0;
  bool operator==(const ToneOffsetCounts&) const = default;
};

struct Kernels {
  KernelLevel level;

  // Decimator: outputs [0, outputs) of its last half-band stage (27 taps)
  // over its input split into even and odd samples, written in whole groups
  // of 16 (out has the room); taps: all 2 * half + 1. Output m = taps[half]
  // odd[m + (half - 1) / 2] + the sum over odd k <= half of taps[half + k]
  // (even[m + (half - k) / 2] + even[m + (half + k) / 2]), k rising.
  void (*halfBandLast)(const float* even, const float* odd, const float* taps, std::size_t outputs, float* out);
  // An earlier stage (15 taps) the same way, output 2j to first[j] and 2j +
  // 1 to second[j]: the next stage's input split, whole groups of 8 into
  // each.
  void (*halfBandEarlySplit)(const float* even, const float* odd, const float* taps, std::size_t outputs, float* first,
                             float* second);
  // pairs pairs of samples: the first of each to even, the second to odd;
  // 16-bit PCM times scale (1, or 2^-15: exact either way).
  void (*splitFloats)(const float* in, std::size_t pairs, float* even, float* odd);
  void (*splitPcm16)(const std::int16_t* in, std::size_t pairs, float* even, float* odd, float scale);

  // BandPassFilter: n outputs of a symmetric FIR of tapCount (odd) taps over
  // x (tapCount - 1 history samples first, 16 readable past the last
  // input): out[i] = taps[half] x[i + half], then + taps[k] (x[i + k] + x[i
  // + tapCount - 1 - k]) for k = 0 .. half - 1; the same with second into
  // secondOut when secondOut is given.
  void (*symmetricFir)(const float* x, const float* taps, const float* second, std::size_t tapCount, std::size_t n,
                       float* out, float* secondOut);
  // The comparator's tilt: out[i] = flat[i] + w * slope[i], i < n.
  void (*mixTilt)(float* out, const float* flat, const float* slope, float w, std::size_t n);

  // CrossingTimer: bit i of positive[w] set where window[64 w + i] > 0.
  void (*signWords)(const float* window, std::size_t words, std::uint64_t* positive);
  // For each of the found changes j = changes[i] (window[j - 1] and
  // window[j] on either side of 0; changes has 8 valid places past found,
  // the outputs room for 8): the line's fraction and its nearest table
  // step, then, smooth, the Newton step from the polynomial through
  // window[j - 4 .. j + 3] and its slope (CrossingTimer).
  void (*locateCrossings)(const float* window, const std::uint16_t* changes, std::size_t found, bool smooth,
                          float* fraction, std::int32_t* steps, float* slopes);
  // times[i] = the tick of change i: (base + changes[i] + fraction[i]) *
  // ticksPerSample - delayTicks, rounded half up.
  void (*placeCrossings)(const std::uint16_t* changes, const float* fraction, std::size_t n, double base,
                         double ticksPerSample, double delayTicks, std::int64_t* times);
  // intervals[i] = min(times[i] - times[i - 1], 32767) (times[-1] = last),
  // its low 16 bits, for times that never fall from last.
  void (*turnIntervals)(const std::int64_t* times, std::size_t n, std::int64_t last, std::uint16_t* intervals);

  // ToneBalance: the measure moved by n crossings in order (times never
  // falling), the same floats as one by one.
  void (*toneMeasure)(ToneMeasureState& measure, const std::int64_t* ticks, const float* slopes, std::size_t n);
  // The counts of n intervals (each at most 32767) in the tone offset's
  // windows.
  ToneOffsetCounts (*toneOffsetCounts)(const ToneOffsetWindows& windows, const std::uint16_t* intervals, std::size_t n);

  // Lanes (eight channels side by side, a frame of eight floats):
  // LaneDecimator's half-band stages over frames x (history first), outputs
  // [0, outputs): out[m] = taps[half] x[2m + half] + the sum over odd k <=
  // half of taps[half + k] (x[2m + half - k] + x[2m + half + k]).
  void (*laneHalfBandEarly)(const float* x, const float* taps, std::size_t outputs, float* out);
  void (*laneHalfBandLast)(const float* x, const float* taps, std::size_t outputs, float* out);
  // LaneBandPass: n outputs of a symmetric FIR, tap k of lane l at taps[8 k +
  // l], summed as symmetricFir does.
  void (*laneFir)(const float* x, const float* taps, std::size_t tapCount, std::size_t n, float* out);
  // LaneLevels: fours whole fours of frames; peak[l] the largest magnitude
  // (a NaN never wins, a -0 never beats +0), squares[8 p + l] += the square
  // of lane l of each frame at place p modulo 4.
  void (*laneLevelFours)(const float* frames, std::size_t fours, float* peak, float* squares);
  // out[l][t] = lane l of frame t for l < lanes, whole eights of frames;
  // addZero: each + 0 (a -0 becomes +0).
  void (*transposeLanes)(const float* frames, std::size_t n, std::size_t lanes, float* const* out, bool addZero);
  // Eight lanes of each of n frames of stride samples, from columns[g] on,
  // to out[g] (16-bit PCM scaled by 2^-15).
  void (*gatherLanes)(const float* frames, std::size_t n, std::size_t stride, float* const* out,
                      const std::size_t* columns, std::size_t groups);
  void (*gatherLanesPcm16)(const std::int16_t* frames, std::size_t n, std::size_t stride, float* const* out,
                           const std::size_t* columns, std::size_t groups);
  // n signed 16-bit little-endian samples (any alignment) to floats scaled
  // by 2^-15.
  void (*pcm16ToFloat)(const std::uint8_t* bytes, std::size_t n, float* out);
};

// The table every stage calls: the one setKernels() gave, else the one
// chosen at the first call, from QUORVEL_KERNELS where it names a level
// the processor has, else the best level the processor has.
const Kernels& kernels();

// The table of a level, or nullptr where the processor lacks it.
const Kernels* kernelsAt(KernelLevel level);
// The levels the processor has, lowest first (scalar always).
std::span<const KernelLevel> availableKernelLevels();
std::string_view kernelLevelName(KernelLevel level);

// What QUORVEL_KERNELS says (setting: its value, nullptr when unset): the
// table it names, or the best one when unset or empty; nullptr with a
// one-line reason in error when it names no level or one the processor
// lacks. The programs stop there with that line (a usage error).
const Kernels* kernelsFromSetting(const char* setting, std::string& error);

// From now on kernels() is table (tests compare levels through it; the
// programs call it once, before any stage runs).
void setKernels(const Kernels& table);

}  // namespace quorvel
