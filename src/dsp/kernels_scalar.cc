// The plain scalar kernels: one value at a time, each output's sum in the
// order kernels.h gives, which every vector level keeps. These are the
// reference the tests and the fuzz target hold the others to.

#include <cmath>
#include <cstring>

#include "dsp/kernel_levels.h"

namespace quorvel::kernel_levels {

namespace {

// Lane data is interleaved: value l of frame t sits at t * kFrame + l.
constexpr std::size_t kFrame = 8;  // floats per frame of lanes
constexpr float kPcmScale = 1.0f / 32768.0f;

// kHalf must be odd. Output m is centred on input sample 2 * m + kHalf, which is then an odd
// sample, while samples an odd distance k away are even ones. With kHalf 7 and m 0 the centre is
// odd[3] (sample 7), and k = 1 pairs even[3] with even[4] (samples 6 and 8). Taps at other even
// distances are taken as zero and not read, and the filter's symmetry lets the upper half of taps
// serve both sides.
template <std::size_t kHalf>
float halfBandOutput(const float* even, const float* odd, const float* taps, std::size_t m) {
  float a = taps[kHalf] * odd[m + (kHalf - 1) / 2];
  for (std::size_t k = 1; k <= kHalf; k += 2) {
    a += taps[kHalf + k] * (even[m + (kHalf - k) / 2] + even[m + (kHalf + k) / 2]);
  }
  return a;
}

template <std::size_t kHalf>
void halfBand(const float* even, const float* odd, const float* taps, std::size_t outputs, float* out) {
  for (std::size_t m = 0; m < outputs; ++m) out[m] = halfBandOutput<kHalf>(even, odd, taps, m);
}

// Deals the outputs out alternately, so first and second can serve as the even and odd inputs of a
// further half-band pass. Output 5, for example, goes to second[2].
void halfBandEarlySplit(const float* even, const float* odd, const float* taps, std::size_t outputs, float* first,
                        float* second) {
  for (std::size_t m = 0; m < outputs; ++m) {
    (m % 2 == 0 ? first : second)[m / 2] = halfBandOutput<7>(even, odd, taps, m);
  }
}

void splitFloats(const float* in, std::size_t pairs, float* even, float* odd) {
  for (std::size_t p = 0; p < pairs; ++p) {
    even[p] = in[2 * p];
    odd[p] = in[2 * p + 1];
  }
}

void splitPcm16(const std::int16_t* in, std::size_t pairs, float* even, float* odd, float scale) {
  for (std::size_t p = 0; p < pairs; ++p) {
    even[p] = static_cast<float>(in[2 * p]) * scale;
    odd[p] = static_cast<float>(in[2 * p + 1]) * scale;
  }
}

// tapCount must be odd: with 5 taps the centre is at[2] and the pairs are (0, 4) and (1, 3). Each
// pair is added once and serves both tap sets. The last output reads up to x[n + tapCount - 2].
// With secondOut null, second is not read and may be null too.
void symmetricFir(const float* x, const float* taps, const float* second, std::size_t tapCount, std::size_t n,
                  float* out, float* secondOut) {
  const std::size_t half = tapCount / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const float* at = x + i;
    float a = taps[half] * at[half];
    float b = secondOut != nullptr ? second[half] * at[half] : 0.0f;
    for (std::size_t k = 0; k < half; ++k) {
      const float pair = at[k] + at[tapCount - 1 - k];
      a += taps[k] * pair;
      if (secondOut != nullptr) b += second[k] * pair;
    }
    out[i] = a;
    if (secondOut != nullptr) secondOut[i] = b;
  }
}

void mixTilt(float* out, const float* flat, const float* slope, float w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = flat[i] + w * slope[i];
}

void signWords(const float* window, std::size_t words, std::uint64_t* positive) {
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t bits = 0;
    // Zero of either sign and NaN leave the bit clear. The widening must come before the shift,
    // since i runs to 63.
    for (std::size_t i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(window[64 * w + i] > 0.0f) << i;
    positive[w] = bits;
  }
}

// Each change j is the index of the later sample of a pair, so it must be at least 1. The smooth
// pass reads w[j - 4] to w[j + 3] and so needs j of at least 4. Without smooth, slopes is left
// unwritten.
void locateCrossings(const float* w, const std::uint16_t* changes, std::size_t found, bool smooth, float* fraction,
                     std::int32_t* steps, float* slopes) {
  // Where between w[j - 1] and w[j] (0 .. 1) the line between them crosses
  // 0 (outside only for samples that are not finite), and the table point
  // nearest it.
  for (std::size_t i = 0; i < found; ++i) {
    const std::size_t j = changes[i];
    // For samples -1 and 3 this gives -1 / -4 = 0.25, a quarter of the way from the earlier
    // sample.
    const float linear = w[j - 1] / (w[j - 1] - w[j]);
    // A NaN fails both comparisons and becomes 0.5, which keeps the conversion to an integer below
    // defined and the step within the table.
    fraction[i] = linear >= 0.0f && linear <= 1.0f ? linear : 0.5f;
    // The fraction lies in 0 .. 1, where truncating half a step more rounds
    // to the nearest point, as the vector levels convert it.
    const float point = fraction[i] * static_cast<float>(kBasisSteps) + 0.5f;
    steps[i] = static_cast<std::int32_t>(point);
  }
  if (!smooth) return;
  // One Newton step on the polynomial through the eight samples -3 .. 4
  // around each change, from that table point: the line is within a few
  // hundredths of a sample of the root, where one step converges. Each dot
  // product as four partial sums (early and late sample of each pair of
  // basis entries), added as (s0 + s2) + (s1 + s3).
  for (std::size_t i = 0; i < found; ++i) {
    // around[3] is the sample before the change (position 0) and around[4] the one after it
    // (position 1), matching the nodes of the basis table.
    const float* around = w + changes[i] - 4;
    const Basis& b = kBasis.entry[steps[i]];
    float value[4];
    float slope[4];
    for (std::size_t k = 0; k < 4; ++k) {
      value[k] = b.value[k] * around[k] + b.value[k + 4] * around[k + 4];
      slope[k] = b.slope[k] * around[k] + b.slope[k + 4] * around[k + 4];
    }
    const float s = (slope[0] + slope[2]) + (slope[1] + slope[3]);
    // This is the slope per sample at the table point, not at the refined root. It is stored even
    // where the Newton result is then rejected.
    slopes[i] = s;
    const float from = static_cast<float>(steps[i]) * (1.0f / static_cast<float>(kBasisSteps));
    const float t = from - ((value[0] + value[2]) + (value[1] + value[3])) / s;
    // False also where the slope is 0 (t is then not finite).
    if (t >= 0.0f && t <= 1.0f) fraction[i] = t;
  }
}

// Rounds to the nearest tick by adding a half and taking the floor. The cast truncates towards
// zero, so kEarliest is added first to keep the value from being negative, and taken off again as
// an integer. Without it, -2.3 would become -1.8 and truncate to -1 instead of -2.
void placeCrossings(const std::uint16_t* changes, const float* fraction, std::size_t n, double base,
                    double ticksPerSample, double delayTicks, std::int64_t* times) {
  for (std::size_t i = 0; i < n; ++i) {
    const double position = (base + static_cast<double>(changes[i])) + static_cast<double>(fraction[i]);
    const double shifted = (position * ticksPerSample - delayTicks) + (0.5 + kEarliest);
    times[i] = static_cast<std::int64_t>(shifted) - static_cast<std::int64_t>(kEarliest);
  }
}

// The first interval is measured from last, which is passed by value: a caller going on with more
// times must pass the final one itself. The cap at 32767 keeps intervals within the range of the
// signed 16-bit compares in the SSE tone counts. Only the upper end is capped, so times must not
// run backwards.
void turnIntervals(const std::int64_t* times, std::size_t n, std::int64_t last, std::uint16_t* intervals) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t since = times[i] - last;
    intervals[i] = static_cast<std::uint16_t>(since < 32767 ? since : 32767);
    last = times[i];
  }
}

// The half-band sum on interleaved, unsplit frames: output frame m is centred on input frame 2 * m
// + kHalf, and all lanes share one set of taps.
template <std::size_t kHalf>
void laneHalfBand(const float* x, const float* taps, std::size_t outputs, float* out) {
  for (std::size_t m = 0; m < outputs; ++m) {
    for (std::size_t l = 0; l < kFrame; ++l) {
      const float* centre = x + (2 * m + kHalf) * kFrame + l;
      float a = taps[kHalf] * centre[0];
      for (std::size_t k = 1; k <= kHalf; k += 2) {
        // The offset is made signed before negation, as an unsigned one would wrap.
        a += taps[kHalf + k] * (centre[-static_cast<std::ptrdiff_t>(k * kFrame)] + centre[k * kFrame]);
      }
      out[m * kFrame + l] = a;
    }
  }
}

// Unlike laneHalfBand, each lane has its own taps, interleaved like the samples: tap k of lane l
// is taps[k * kFrame + l]. Only the first half and the centre are read, so tapCount must be odd
// and the taps symmetric.
void laneFir(const float* x, const float* taps, std::size_t tapCount, std::size_t n, float* out) {
  const std::size_t half = tapCount / 2;
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t l = 0; l < kFrame; ++l) {
      const float* at = x + t * kFrame + l;
      float a = taps[half * kFrame + l] * at[half * kFrame];
      for (std::size_t k = 0; k < half; ++k) {
        a += taps[k * kFrame + l] * (at[k * kFrame] + at[(tapCount - 1 - k) * kFrame]);
      }
      out[t * kFrame + l] = a;
    }
  }
}

// Updates peak and squares rather than resetting them, so the caller sets their starting values
// and can continue over several calls. squares holds 32 values, four partial sums for each lane.
void laneLevelFours(const float* frames, std::size_t fours, float* peak, float* squares) {
  for (std::size_t f = 0; f < 4 * fours; ++f) {
    for (std::size_t l = 0; l < kFrame; ++l) {
      const float v = frames[f * kFrame + l];
      const float magnitude = v < -v ? -v : v;
      // A NaN fails the comparison and leaves the peak as it was, though it does enter the
      // squares.
      peak[l] = magnitude > peak[l] ? magnitude : peak[l];
      // Frame 5, lane 2 adds to squares[10]. The order of these additions fixes the float result,
      // so the split into four must stay the same at every level.
      squares[f % 4 * kFrame + l] += v * v;
    }
  }
}

void transposeLanes(const float* frames, std::size_t n, std::size_t lanes, float* const* out, bool addZero) {
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t l = 0; l < lanes; ++l) {
      const float v = frames[t * kFrame + l];
      // Adding +0 turns -0 into +0 and changes no other number.
      out[l][t] = addZero ? v + 0.0f : v;
    }
  }
}

// columns[g] is the first of eight adjacent values taken from each row of stride values. Group g
// becomes its own run of eight-lane frames in out[g].
void gatherLanes(const float* frames, std::size_t n, std::size_t stride, float* const* out, const std::size_t* columns,
                 std::size_t groups) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::size_t l = 0; l < kFrame; ++l) out[g][i * kFrame + l] = frames[i * stride + columns[g] + l];
    }
  }
}

void gatherLanesPcm16(const std::int16_t* frames, std::size_t n, std::size_t stride, float* const* out,
                      const std::size_t* columns, std::size_t groups) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::size_t l = 0; l < kFrame; ++l) {
        out[g][i * kFrame + l] = static_cast<float>(frames[i * stride + columns[g] + l]) * kPcmScale;
      }
    }
  }
}

void pcm16ToFloat(const std::uint8_t* bytes, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) {
    // The low byte comes first whatever the machine's byte order. Bytes 0x00, 0x80 form 0x8000,
    // which is -32768 and scales to -1.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    out[i] = static_cast<float>(value) * kPcmScale;
  }
}

// The table of basis polynomials, from the nodes' Lagrange products.
constexpr BasisTable makeBasisTable() {
  BasisTable table{};
  // Both ends are included, because a fraction of 1 rounds to step kBasisSteps.
  for (int i = 0; i <= kBasisSteps; ++i) {
    const double u = static_cast<double>(i) / kBasisSteps;
    for (int k = 0; k < 8; ++k) {
      const double xk = k - 3;
      double value = 1.0;
      double slope = 0.0;  // product rule over the factors
      for (int j = 0; j < 8; ++j) {
        if (j == k) continue;
        const double xj = j - 3;
        const double factor = (u - xj) / (xk - xj);
        // The slope must be updated before value, since the product rule needs the product without
        // the new factor.
        slope = slope * factor + value / (xk - xj);
        value *= factor;
      }
      table.entry[i].value[k] = static_cast<float>(value);
      table.entry[i].slope[k] = static_cast<float>(slope);
    }
  }
  return table;
}

// Lists the set bits of each 8-bit mask in ascending order: mask 0b00100110 gives places 1, 2, 5
// and count 3. Places from count on stay zero.
constexpr SetLanesTable makeSetLanes() {
  SetLanesTable table{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::uint32_t count = 0;
    for (std::int32_t lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1u) table.mask[mask].place[count++] = lane;
    }
    table.mask[mask].count = count;
  }
  return table;
}

}  // namespace

// Outside the unnamed namespace because the SSE kernels read this same table.
constexpr BasisTable kBasis = makeBasisTable();
constexpr SetLanesTable kSetLanes = makeSetLanes();

void toneMeasureScalar(ToneMeasureState& m, const std::int64_t* ticks, const float* slopes, std::size_t n) {
  using M = ToneMeasureState;
  for (std::size_t i = 0; i < n; ++i) {
    // Subtracting as integers first keeps small differences exact even when the ticks are large.
    // m.last carries over, so calls must follow in time order.
    const auto since = static_cast<float>(ticks[i] - m.last);
    m.last = ticks[i];
    // A sine's slope at its crossing grows with amplitude times frequency, so multiplying by the
    // interval cancels the frequency.
    const float amplitude = std::abs(slopes[i]) * since;
    // Selects, not branches: in noise which tone a crossing counts for (if
    // any) is random. The two windows do not overlap.
    const float lowStep = std::abs(since - m.halfLow) < M::kPeriodTolerance * m.halfLow ? M::kAmplitudeStep : 0.0f;
    const float highStep = std::abs(since - m.halfHigh) < M::kPeriodTolerance * m.halfHigh ? M::kAmplitudeStep : 0.0f;
    // A step of 0 leaves the running amplitude unchanged; otherwise it moves a fixed fraction of
    // the way to the new one.
    m.low += lowStep * (amplitude - m.low);
    m.high += highStep * (amplitude - m.high);
  }
}

// Adds to the counts already in c, which lets the SSE version finish its leftover intervals here.
// Window bounds are inclusive, and an interval equal to the median counts in neither side: with
// window 90 to 110 and median 100, 104 adds to low and lowAbove, but 100 to low alone.
void addToneOffsetCounts(const ToneOffsetWindows& w, const std::uint16_t* intervals, std::size_t n,
                         ToneOffsetCounts& c) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t d = intervals[i];
    // Selects, not branches: in noise where an interval falls is random.
    const std::uint32_t inLow = d >= w.lowFirst && d <= w.lowLast ? 1 : 0;
    const std::uint32_t inHigh = d >= w.highFirst && d <= w.highLast ? 1 : 0;
    c.low += inLow;
    c.lowAbove += inLow & (d > w.lowMedian ? 1 : 0);
    c.lowBelow += inLow & (d < w.lowMedian ? 1 : 0);
    c.high += inHigh;
    c.highAbove += inHigh & (d > w.highMedian ? 1 : 0);
    c.highBelow += inHigh & (d < w.highMedian ? 1 : 0);
  }
}

namespace {

ToneOffsetCounts toneOffsetCounts(const ToneOffsetWindows& w, const std::uint16_t* intervals, std::size_t n) {
  ToneOffsetCounts c;
  addToneOffsetCounts(w, intervals, n, c);
  return c;
}

}  // namespace

// The SSE table starts as a copy of this one and replaces single entries, so every kernel needs an
// entry here. toneMeasure, for one, stays scalar there.
const Kernels& scalarKernels() {
  static constexpr Kernels kTable = {
      .level = KernelLevel::scalar,
      .halfBandLast = halfBand<13>,
      .halfBandEarlySplit = halfBandEarlySplit,
      .splitFloats = splitFloats,
      .splitPcm16 = splitPcm16,
      .symmetricFir = symmetricFir,
      .mixTilt = mixTilt,
      .signWords = signWords,
      .locateCrossings = locateCrossings,
      .placeCrossings = placeCrossings,
      .turnIntervals = turnIntervals,
      .toneMeasure = toneMeasureScalar,
      .toneOffsetCounts = toneOffsetCounts,
      .laneHalfBandEarly = laneHalfBand<7>,
      .laneHalfBandLast = laneHalfBand<13>,
      .laneFir = laneFir,
      .laneLevelFours = laneLevelFours,
      .transposeLanes = transposeLanes,
      .gatherLanes = gatherLanes,
      .gatherLanesPcm16 = gatherLanesPcm16,
      .pcm16ToFloat = pcm16ToFloat,
  };
  return kTable;
}

}  // namespace quorvel::kernel_levels
