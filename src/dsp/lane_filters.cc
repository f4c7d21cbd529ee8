#include "dsp/lane_filters.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <tuple>

#include "dsp/decimator.h"
#include "dsp/fir_design.h"
#include "dsp/simd_float.h"

#if defined(QUORVEL_WIDE)
#include <immintrin.h>
#endif

namespace quorvel {

namespace {

constexpr std::size_t kFrame = kLanes;  // floats per frame

// Loads and stores of a vector of either width, through references so that
// no function passes a 32-byte vector by value (an ABI that differs with and
// without AVX); inlined into the kernels that use them.
template <typename V>
[[gnu::always_inline]] inline void load(V& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}
template <typename V>
[[gnu::always_inline]] inline void store(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Outputs [0, outputs) of a half-band stage of 2 * kHalf + 1 taps over
// frames x (its history first), kTogether at a time (outputs a multiple of
// it): out[m] = c x[2m + kHalf] + the sum over odd k <= kHalf of h[kHalf + k]
// (x[2m + kHalf - k] + x[2m + kHalf + k]), in that order, as Decimator adds
// them. Several outputs together keep several sums going.
template <typename V, std::size_t kTogether, std::size_t kHalf>
[[gnu::always_inline]] inline void halfBandLanes(const float* x, const float* taps, std::size_t outputs,
                                                 float* out) {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
  for (std::size_t m = 0; m < outputs; m += kTogether) {
#pragma GCC unroll 2
    for (std::size_t o = 0; o < kFrame; o += kWidth) {
      const float* centre = x + (2 * m + kHalf) * kFrame + o;
      V a[kTogether];
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kTogether; ++j) {
        V v;
        load(v, centre + 2 * j * kFrame);
        a[j] = taps[kHalf] * v;
      }
      // kHalf is known: the loop over the taps unrolled whole, no index
      // arithmetic per tap.
#pragma GCC unroll 16
      for (std::size_t k = 1; k <= kHalf; k += 2) {
        const float h = taps[kHalf + k];
#pragma GCC unroll 4
        for (std::size_t j = 0; j < kTogether; ++j) {
          V early;
          V late;
          load(early, centre + (2 * j - k) * kFrame);
          load(late, centre + (2 * j + k) * kFrame);
          a[j] += h * (early + late);
        }
      }
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kTogether; ++j) store(out + (m + j) * kFrame + o, a[j]);
    }
  }
}

// n outputs of a symmetric FIR of tapCount taps, each lane with its own
// (tap k of lane l at taps[k * kFrame + l]), over frames x (history first),
// kTogether at a time (n a multiple of it): the centre tap's product, then
// each pair's sum times its tap from the outside in, as BandPassFilter adds
// them.
// kHalf: the pairs of taps (tapCount / 2) when known at compile time, so
// that the loop over them has a fixed count; 0 where not.
template <typename V, std::size_t kTogether, std::size_t kHalf = 0>
[[gnu::always_inline]] inline void firLanes(const float* x, const float* taps, std::size_t tapCount,
                                            std::size_t n, float* out) {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
  if constexpr (kHalf != 0) tapCount = 2 * kHalf + 1;
  const std::size_t half = kHalf != 0 ? kHalf : tapCount / 2;
  for (std::size_t t = 0; t < n; t += kTogether) {
#pragma GCC unroll 2
    for (std::size_t o = 0; o < kFrame; o += kWidth) {
      const float* at = x + t * kFrame + o;
      V h;
      load(h, taps + half * kFrame + o);
      V a[kTogether];
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kTogether; ++j) {
        V v;
        load(v, at + (j + half) * kFrame);
        a[j] = h * v;
      }
#pragma GCC unroll 2
      for (std::size_t k = 0; k < half; ++k) {
        load(h, taps + k * kFrame + o);
#pragma GCC unroll 4
        for (std::size_t j = 0; j < kTogether; ++j) {
          V early;
          V late;
          load(early, at + (j + k) * kFrame);
          load(late, at + (j + tapCount - 1 - k) * kFrame);
          a[j] += h * (early + late);
        }
      }
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kTogether; ++j) store(out + (t + j) * kFrame + o, a[j]);
    }
  }
}

// Fours of outputs, then the rest one by one.
constexpr std::size_t kFour = 4;

template <typename V, std::size_t kHalf>
[[gnu::always_inline]] inline void halfBandAll(const float* x, const float* taps, std::size_t outputs, float* out) {
  const std::size_t fours = outputs / kFour * kFour;
  halfBandLanes<V, kFour, kHalf>(x, taps, fours, out);
  halfBandLanes<V, 1, kHalf>(x + 2 * fours * kFrame, taps, outputs - fours, out + fours * kFrame);
}

template <typename V, std::size_t kHalf = 0>
[[gnu::always_inline]] inline void firAll(const float* x, const float* taps, std::size_t tapCount, std::size_t n,
                                          float* out) {
  const std::size_t fours = n / kFour * kFour;
  firLanes<V, kFour, kHalf>(x, taps, tapCount, fours, out);
  firLanes<V, 1, kHalf>(x + fours * kFrame, taps, tapCount, n - fours, out + fours * kFrame);
}

template <std::size_t kHalf>
void halfBandNarrow(const float* x, const float* taps, std::size_t outputs, float* out) {
  halfBandAll<Float4, kHalf>(x, taps, outputs, out);
}
void firNarrow(const float* x, const float* taps, std::size_t tapCount, std::size_t n, float* out) {
  firAll<Float4>(x, taps, tapCount, n, out);
}

#if defined(QUORVEL_WIDE)
template <std::size_t kHalf>
QUORVEL_WIDE void halfBandWide(const float* x, const float* taps, std::size_t outputs, float* out) {
  halfBandAll<Float8, kHalf>(x, taps, outputs, out);
}
// The pairs of taps fixed for the lengths the band-pass design gives at the
// usual rates (as BandPassFilter's kernel has them), any length otherwise.
QUORVEL_WIDE void firWide(const float* x, const float* taps, std::size_t tapCount, std::size_t n, float* out) {
  switch (tapCount / 2) {
    case 13: firAll<Float8, 13>(x, taps, tapCount, n, out); break;
    case 18: firAll<Float8, 18>(x, taps, tapCount, n, out); break;
    case 20: firAll<Float8, 20>(x, taps, tapCount, n, out); break;
    default: firAll<Float8>(x, taps, tapCount, n, out); break;
  }
}
#endif

#if defined(QUORVEL_WIDE)
// LaneLevels' whole fours of frames, eight lanes wide: the peak magnitude
// (a NaN never wins; a -0 never beats the +0 the peak starts at) and the
// squares by place modulo 4, as LevelMeter's four lanes sum them.
QUORVEL_WIDE void levelFoursWide(const float* frames, std::size_t fours, float* peak, float* squares) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 top = _mm256_loadu_ps(peak);
  __m256 s0 = _mm256_loadu_ps(squares);
  __m256 s1 = _mm256_loadu_ps(squares + kFrame);
  __m256 s2 = _mm256_loadu_ps(squares + 2 * kFrame);
  __m256 s3 = _mm256_loadu_ps(squares + 3 * kFrame);
  for (std::size_t q = 0; q < fours; ++q) {
    const float* f = frames + 4 * q * kFrame;
    const __m256 v0 = _mm256_loadu_ps(f);
    const __m256 v1 = _mm256_loadu_ps(f + kFrame);
    const __m256 v2 = _mm256_loadu_ps(f + 2 * kFrame);
    const __m256 v3 = _mm256_loadu_ps(f + 3 * kFrame);
    // max(a, b) is a > b ? a : b, lane by lane.
    top = _mm256_max_ps(_mm256_and_ps(v0, magnitude), top);
    top = _mm256_max_ps(_mm256_and_ps(v1, magnitude), top);
    top = _mm256_max_ps(_mm256_and_ps(v2, magnitude), top);
    top = _mm256_max_ps(_mm256_and_ps(v3, magnitude), top);
    s0 = _mm256_add_ps(s0, _mm256_mul_ps(v0, v0));
    s1 = _mm256_add_ps(s1, _mm256_mul_ps(v1, v1));
    s2 = _mm256_add_ps(s2, _mm256_mul_ps(v2, v2));
    s3 = _mm256_add_ps(s3, _mm256_mul_ps(v3, v3));
  }
  _mm256_storeu_ps(peak, top);
  _mm256_storeu_ps(squares, s0);
  _mm256_storeu_ps(squares + kFrame, s1);
  _mm256_storeu_ps(squares + 2 * kFrame, s2);
  _mm256_storeu_ps(squares + 3 * kFrame, s3);
}
#endif

}  // namespace

void LaneDecimator::init(double inputRate, double minRate) {
  designHalfBand(lastTaps_);
  designHalfBand(earlyTaps_);
  static_assert(std::tuple_size_v<decltype(lastTaps_)> == Decimator::kLastTaps);
  static_assert(std::tuple_size_v<decltype(earlyTaps_)> == Decimator::kEarlyTaps);
  // The single-channel decimator's plan, so that the stages are the same.
  auto plan = std::make_unique<Decimator>();
  plan->init(inputRate, minRate);
  delaySeconds_ = plan->delaySeconds();
  stages_.assign(static_cast<std::size_t>(plan->stages()), Stage{});
  std::size_t in = kMaxBlock;
  for (std::size_t s = 0; s < stages_.size(); ++s) {
    Stage& stage = stages_[s];
    stage.half = (s + 1 == stages_.size() ? Decimator::kLastTaps : Decimator::kEarlyTaps) / 2;
    // The history, a block, and the odd frame a stage may keep back.
    stage.frames.assign((2 * stage.half + in + 2) * kFrame, 0.0f);
    in = in / 2 + 1;
  }
  scratch_.assign(stages_.empty() ? kMaxBlock * kFrame : 0, 0.0f);
  useWideKernel(true);
  reset();
}

void LaneDecimator::useWideKernel(bool wide) { wide_ = wide && wideFloats(); }

void LaneDecimator::reset() {
  for (Stage& stage : stages_) {
    std::fill(stage.frames.begin(), stage.frames.end(), 0.0f);
    stage.count = 2 * stage.half;
  }
}

std::size_t LaneDecimator::runStage(Stage& stage, const float* taps, const float* in, std::size_t n,
                                    float* out) {
  float* end = stage.frames.data() + stage.count * kFrame;
  if (in != nullptr && in != end) std::memcpy(end, in, n * kFrame * sizeof(float));
  stage.count += n;
  assert(stage.count * kFrame <= stage.frames.size());
  // Output m needs frames up to 2m + 2 half.
  const std::size_t outputs = stage.count > 2 * stage.half ? (stage.count + 1 - 2 * stage.half) / 2 : 0;
  const float* x = stage.frames.data();
  const bool last = stage.half == Decimator::kLastTaps / 2;
#if defined(QUORVEL_WIDE)
  if (wide_) {
    if (last) {
      halfBandWide<Decimator::kLastTaps / 2>(x, taps, outputs, out);
    } else {
      halfBandWide<Decimator::kEarlyTaps / 2>(x, taps, outputs, out);
    }
  }
#endif
  if (!wide_) {
    if (last) {
      halfBandNarrow<Decimator::kLastTaps / 2>(x, taps, outputs, out);
    } else {
      halfBandNarrow<Decimator::kEarlyTaps / 2>(x, taps, outputs, out);
    }
  }
  // Keep what the next outputs need.
  const std::size_t used = 2 * outputs;
  std::memmove(stage.frames.data(), stage.frames.data() + used * kFrame, (stage.count - used) * kFrame * sizeof(float));
  stage.count -= used;
  return outputs;
}

std::size_t LaneDecimator::skipZeros(std::size_t n) {
  std::size_t count = n;
  for (Stage& stage : stages_) {
    // runStage's bookkeeping for count frames of 0.
    stage.count += count;
    const std::size_t outputs = stage.count > 2 * stage.half ? (stage.count + 1 - 2 * stage.half) / 2 : 0;
    stage.count -= 2 * outputs;
    std::fill(stage.frames.begin(), stage.frames.begin() + static_cast<std::ptrdiff_t>(stage.count * kFrame), 0.0f);
    count = outputs;
  }
  return count;
}

std::size_t LaneDecimator::quietFrames() const {
  // A stage keeps fewer than kLastTaps + 1 of its input frames.
  std::size_t frames = 0;
  for (std::size_t s = 0; s < stages_.size(); ++s) frames += (Decimator::kLastTaps + 1) << s;
  return frames;
}

float* LaneDecimator::input() {
  return stages_.empty() ? scratch_.data() : stages_[0].frames.data() + stages_[0].count * kFrame;
}

std::size_t LaneDecimator::process(const float* in, std::size_t n, float* out) {
  assert(n <= kMaxBlock);
  if (stages_.empty()) {
    std::memcpy(out, in, n * kFrame * sizeof(float));
    return n;
  }
  // Each stage writes straight into the next one's frames.
  std::size_t count = n;
  for (std::size_t s = 0; s < stages_.size(); ++s) {
    Stage& stage = stages_[s];
    const bool last = s + 1 == stages_.size();
    float* to = last ? out : stages_[s + 1].frames.data() + stages_[s + 1].count * kFrame;
    const std::size_t made = runStage(stage, last ? lastTaps_.data() : earlyTaps_.data(), s == 0 ? in : nullptr,
                                      s == 0 ? n : 0, to);
    if (!last) stages_[s + 1].count += made;
    count = made;
  }
  return count;
}

void LaneBandPass::init(std::size_t tapCount) {
  assert(tapCount % 2 == 1);
  tapCount_ = tapCount;
  taps_.assign(tapCount * kFrame, 0.0f);
  buffer_.assign((tapCount - 1 + 2 * kMaxBlock) * kFrame, 0.0f);
  useWideKernel(true);
  reset();
}

void LaneBandPass::useWideKernel(bool wide) { wide_ = wide && wideFloats(); }

void LaneBandPass::reset() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  start_ = 0;
  end_ = tapCount_ - 1;
  zeroRun_ = end_;
}

void LaneBandPass::setTaps(std::size_t lane, std::span<const float> taps) {
  assert(taps.size() == tapCount_ && lane < kLanes);
  for (std::size_t k = 0; k < tapCount_; ++k) taps_[k * kFrame + lane] = taps[k];
}

float* LaneBandPass::room(std::size_t n) {
  assert(pending() + n <= 2 * kMaxBlock);
  if ((end_ + n) * kFrame > buffer_.size()) {
    // Move what is still needed to the front.
    std::memmove(buffer_.data(), buffer_.data() + start_ * kFrame, (end_ - start_) * kFrame * sizeof(float));
    end_ -= start_;
    start_ = 0;
  }
  return buffer_.data() + end_ * kFrame;
}

void LaneBandPass::append(std::size_t n) {
  // The frames of 0 that now end the input.
  std::size_t zeros = 0;
  while (zeros < n && zeroFrames(buffer_.data() + (end_ + n - 1 - zeros) * kFrame, 1)) ++zeros;
  zeroRun_ = zeros == n ? zeroRun_ + n : zeros;
  end_ += n;
}

void LaneBandPass::appendZeros(std::size_t n) {
  std::fill_n(room(n), n * kFrame, 0.0f);
  zeroRun_ += n;
  end_ += n;
}

void LaneBandPass::process(std::size_t n, float* out) {
  assert(n <= pending());
  const float* x = buffer_.data() + start_ * kFrame;
#if defined(QUORVEL_WIDE)
  if (wide_) firWide(x, taps_.data(), tapCount_, n, out);
#endif
  if (!wide_) firNarrow(x, taps_.data(), tapCount_, n, out);
  start_ += n;
}

void LaneLevels::useWideKernel(bool wide) { wide_ = wide && wideFloats(); }

void LaneLevels::init(std::int64_t pieceSamples, std::int64_t blockSamples) {
  useWideKernel(true);
  pieceSamples_ = std::max<std::int64_t>(1, pieceSamples);
  blockSamples_ = std::max<std::int64_t>(1, blockSamples);
  position_ = 0;
  peak_.fill(0.0f);
  startPiece();
  startChunk();
}

void LaneLevels::startPiece() {
  pieceAt_ = 0;
  for (Piece& piece : piece_) piece = {0.0f, 0.0};
}

void LaneLevels::startChunk() {
  chunkLength_ = std::min(pieceSamples_ - pieceAt_, blockSamples_ - position_ % blockSamples_);
  chunkAt_ = 0;
  squares_.fill(0.0f);
  chunkSum_.fill(0.0);
  summed_ = false;
}

std::size_t LaneLevels::addChunk(const float* frames, std::size_t n) {
  const std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), chunkLength_ - chunkAt_));
  const std::int64_t whole = chunkLength_ / 4 * 4;
  Float4 peakLow = loadFloat4(peak_.data());
  Float4 peakHigh = loadFloat4(peak_.data() + 4);
  auto peakOf = [&](const float* frame) {
    const Float4 low = loadFloat4(frame);
    const Float4 high = loadFloat4(frame + 4);
    const Float4 lowMagnitude = selectFloat4(low < -low, -low, low);
    const Float4 highMagnitude = selectFloat4(high < -high, -high, high);
    peakLow = selectFloat4(lowMagnitude > peakLow, lowMagnitude, peakLow);
    peakHigh = selectFloat4(highMagnitude > peakHigh, highMagnitude, peakHigh);
  };
  auto square = [&](const float* frame, std::size_t phase) {
    float* to = squares_.data() + phase * kFrame;
    const Float4 low = loadFloat4(frame);
    const Float4 high = loadFloat4(frame + 4);
    storeFloat4(to, loadFloat4(to) + low * low);
    storeFloat4(to + 4, loadFloat4(to + 4) + high * high);
  };
  std::size_t i = 0;
  // The whole fours: one frame at a time to the next four's start, then
  // four frames at a time with the sums in registers.
  while (i < step && chunkAt_ < whole && chunkAt_ % 4 != 0) {
    peakOf(frames + i * kFrame);
    square(frames + i * kFrame, static_cast<std::size_t>(chunkAt_ % 4));
    ++i;
    ++chunkAt_;
  }
#if defined(QUORVEL_WIDE)
  if (wide_ && i + 4 <= step && chunkAt_ + 4 <= whole) {
    const std::size_t fours = static_cast<std::size_t>(std::min<std::int64_t>(
                                  static_cast<std::int64_t>(step - i), whole - chunkAt_)) / 4;
    storeFloat4(peak_.data(), peakLow);
    storeFloat4(peak_.data() + 4, peakHigh);
    levelFoursWide(frames + i * kFrame, fours, peak_.data(), squares_.data());
    peakLow = loadFloat4(peak_.data());
    peakHigh = loadFloat4(peak_.data() + 4);
    i += 4 * fours;
    chunkAt_ += static_cast<std::int64_t>(4 * fours);
  }
#endif
  if (i + 4 <= step && chunkAt_ + 4 <= whole) {
    Float4 s[8];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) s[j] = loadFloat4(squares_.data() + 4 * j);
    for (; i + 4 <= step && chunkAt_ + 4 <= whole; i += 4, chunkAt_ += 4) {
#pragma GCC unroll 4
      for (std::size_t j = 0; j < 4; ++j) {
        const float* frame = frames + (i + j) * kFrame;
        peakOf(frame);
        const Float4 low = loadFloat4(frame);
        const Float4 high = loadFloat4(frame + 4);
        s[2 * j] += low * low;
        s[2 * j + 1] += high * high;
      }
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) storeFloat4(squares_.data() + 4 * j, s[j]);
  }
  while (i < step && chunkAt_ < whole) {
    peakOf(frames + i * kFrame);
    square(frames + i * kFrame, static_cast<std::size_t>(chunkAt_ % 4));
    ++i;
    ++chunkAt_;
  }
  if (chunkAt_ == whole && !summed_) {
    // The fours are done: their sum in double, lane by lane in order.
    for (std::size_t l = 0; l < kLanes; ++l) {
      double sum = 0.0;
      for (std::size_t j = 0; j < 4; ++j) sum += static_cast<double>(squares_[j * kFrame + l]);
      chunkSum_[l] = sum;
    }
    summed_ = true;
  }
  for (; i < step; ++i, ++chunkAt_) {
    const float* frame = frames + i * kFrame;
    peakOf(frame);
    for (std::size_t l = 0; l < kLanes; ++l) {
      chunkSum_[l] += static_cast<double>(frame[l]) * static_cast<double>(frame[l]);
    }
  }
  storeFloat4(peak_.data(), peakLow);
  storeFloat4(peak_.data() + 4, peakHigh);
  return step;
}

void LaneLevels::endChunk() {
  for (std::size_t l = 0; l < kLanes; ++l) piece_[l].sumSquares += chunkSum_[l];
  pieceAt_ += chunkLength_;
  position_ += chunkLength_;
  if (pieceAt_ == pieceSamples_) {
    for (std::size_t l = 0; l < kLanes; ++l) piece_[l].peak = peak_[l];
    peak_.fill(0.0f);
  }
}

#if defined(QUORVEL_WIDE)
namespace {

// Eight frames of eight lanes become eight lanes of eight samples.
QUORVEL_WIDE void transposeEights(const float* frames, std::size_t n, std::size_t lanes, float* const* out,
                                  bool addZero) {
  const __m256 zero = _mm256_setzero_ps();
  for (std::size_t t = 0; t < n; t += 8) {
    const float* at = frames + t * kFrame;
    __m256 r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(at + j * kFrame);
    const __m256 a0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 a1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 a2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 a3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 a4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 a5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 a6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 a7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44);
    const __m256 b1 = _mm256_shuffle_ps(a0, a2, 0xee);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44);
    const __m256 b3 = _mm256_shuffle_ps(a1, a3, 0xee);
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44);
    const __m256 b5 = _mm256_shuffle_ps(a4, a6, 0xee);
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44);
    const __m256 b7 = _mm256_shuffle_ps(a5, a7, 0xee);
    __m256 c[8] = {_mm256_permute2f128_ps(b0, b4, 0x20), _mm256_permute2f128_ps(b1, b5, 0x20),
                   _mm256_permute2f128_ps(b2, b6, 0x20), _mm256_permute2f128_ps(b3, b7, 0x20),
                   _mm256_permute2f128_ps(b0, b4, 0x31), _mm256_permute2f128_ps(b1, b5, 0x31),
                   _mm256_permute2f128_ps(b2, b6, 0x31), _mm256_permute2f128_ps(b3, b7, 0x31)};
    for (std::size_t l = 0; l < lanes; ++l) _mm256_storeu_ps(out[l] + t, addZero ? _mm256_add_ps(c[l], zero) : c[l]);
  }
}

}  // namespace
#endif

#if defined(QUORVEL_WIDE)
namespace {

QUORVEL_WIDE void gatherEights(const float* frames, std::size_t n, std::size_t stride, float* const* out,
                               const std::size_t* columns, std::size_t groups) {
  for (std::size_t i = 0; i < n; ++i) {
    const float* frame = frames + i * stride;
    for (std::size_t g = 0; g < groups; ++g) _mm256_storeu_ps(out[g] + i * kFrame, _mm256_loadu_ps(frame + columns[g]));
  }
}

QUORVEL_WIDE void gatherEights(const std::int16_t* frames, std::size_t n, std::size_t stride, float* const* out,
                               const std::size_t* columns, std::size_t groups) {
  const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int16_t* frame = frames + i * stride;
    for (std::size_t g = 0; g < groups; ++g) {
      const __m128i pcm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + columns[g]));
      _mm256_storeu_ps(out[g] + i * kFrame, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(pcm)), scale));
    }
  }
}

}  // namespace
#endif

namespace {

template <typename Sample>
void gatherAny(const Sample* frames, std::size_t n, std::size_t stride, float* const* out, const std::size_t* columns,
               std::size_t groups, bool wide) {
#if defined(QUORVEL_WIDE)
  if (wide) {
    gatherEights(frames, n, stride, out, columns, groups);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) {
    const Sample* frame = frames + i * stride;
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::size_t l = 0; l < kFrame; ++l) out[g][i * kFrame + l] = laneSample(frame[columns[g] + l]);
    }
  }
}

}  // namespace

void gatherLanes(const float* frames, std::size_t n, std::size_t stride, float* const* out, const std::size_t* columns,
                 std::size_t groups, bool wide) {
  gatherAny(frames, n, stride, out, columns, groups, wide);
}

void gatherLanes(const std::int16_t* frames, std::size_t n, std::size_t stride, float* const* out,
                 const std::size_t* columns, std::size_t groups, bool wide) {
  gatherAny(frames, n, stride, out, columns, groups, wide);
}

void transposeLanes(const float* frames, std::size_t n, std::size_t lanes, float* const* out, bool addZero,
                    bool wide) {
#if defined(QUORVEL_WIDE)
  if (wide) {
    transposeEights(frames, n, lanes, out, addZero);
    return;
  }
#endif
  const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::size_t t = 0; t < n; t += 4) {
    const float* at = frames + t * kFrame;
    for (std::size_t o = 0; o < lanes; o += 4) {
      // Four frames of four lanes become four lanes of four samples.
      const Float4 r0 = loadFloat4(at + o);
      const Float4 r1 = loadFloat4(at + kFrame + o);
      const Float4 r2 = loadFloat4(at + 2 * kFrame + o);
      const Float4 r3 = loadFloat4(at + 3 * kFrame + o);
      const Float4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
      const Float4 t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
      const Float4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
      const Float4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
      Float4 c[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                     __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
      const std::size_t here = std::min<std::size_t>(4, lanes - o);
      for (std::size_t i = 0; i < here; ++i) storeFloat4(out[o + i] + t, addZero ? c[i] + zero : c[i]);
    }
  }
}

bool zeroFrames(const float* frames, std::size_t n) {
  // Without the sign bits, 64 floats at a time, so that a frame of signal
  // is told at once (a frame is eight floats).
  const std::size_t count = n * kFrame;
  for (std::size_t at = 0; at < count; at += 64) {
    Int4 bits = {};
    const std::size_t end = std::min(count, at + 64);
    for (std::size_t i = at; i < end; i += 4) bits |= std::bit_cast<Int4>(loadFloat4(frames + i));
    bits &= 0x7fffffff;
    if ((bits[0] | bits[1] | bits[2] | bits[3]) != 0) return false;
  }
  return true;
}

}  // namespace quorvel
