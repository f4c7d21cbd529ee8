#include "dsp/decimator.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "dsp/fir_design.h"
#include "dsp/simd_float.h"

namespace quorvel {

void Decimator::init(double inputRate, double minRate) {
  designHalfBand(lastTaps_);
  designHalfBand(earlyTaps_);
  for (std::size_t k = 0; k < kLastTaps; ++k) lastTaps16_[k] = lastTaps_[k] * (1.0f / 32768.0f);
  for (std::size_t k = 0; k < kEarlyTaps; ++k) earlyTaps16_[k] = earlyTaps_[k] * (1.0f / 32768.0f);
  useWideKernel(true);
  int count = 0;
  double rate = inputRate;
  while (count < kMaxStages && rate / 2.0 >= minRate) {
    rate /= 2.0;
    ++count;
  }
  stageCount_ = count;
  outputRate_ = rate;
  // A stage delays by (taps - 1) / 2 samples of its input rate.
  delaySeconds_ = 0.0;
  rate = inputRate;
  for (int s = 0; s < stageCount_; ++s) {
    const std::size_t taps = s == stageCount_ - 1 ? kLastTaps : kEarlyTaps;
    delaySeconds_ += static_cast<double>(taps / 2) / rate;
    rate /= 2.0;
  }
  for (int s = 0; s < kMaxStages; ++s) stages_[static_cast<std::size_t>(s)].last = s == stageCount_ - 1;
  reset();
}

void Decimator::useWideKernel(bool wide) { wide_ = wide && wideFloats(); }

void Decimator::reset() { cleared_ = false; }

void Decimator::clear() {
  cleared_ = true;
  integers_ = true;  // zeros are either
  for (Stage& stage : stages_) {
    // Zeros before the input: taps - 1 of them, half even and half odd,
    // so the first input sample is an even one.
    const std::size_t half = (stage.last ? kLastTaps : kEarlyTaps) / 2;
    stage.even.fill(0.0f);
    stage.odd.fill(0.0f);
    stage.evenCount = half;
    stage.oddCount = half;
    stage.oddNext = false;
  }
}

namespace {

// kGroup outputs of a half-band filter of 2 * kHalf + 1 taps (kHalf odd):
// out[i] = c x[2i + kHalf] + sum over odd k <= kHalf of h[k] (x[2i + kHalf - k]
// + x[2i + kHalf + k]), where x[2m] = even[m] and x[2m + 1] = odd[m]. The
// sums stay in registers; the loop over the taps unrolls.
template <std::size_t kHalf>
void halfBandGroup(const float* even, const float* odd, const float* taps, float* out) {
  const float* centre = odd + (kHalf - 1) / 2;
  Float4 a0 = taps[kHalf] * loadFloat4(centre);
  Float4 a1 = taps[kHalf] * loadFloat4(centre + 4);
  Float4 a2 = taps[kHalf] * loadFloat4(centre + 8);
  Float4 a3 = taps[kHalf] * loadFloat4(centre + 12);
  for (std::size_t k = 1; k <= kHalf; k += 2) {
    const float* early = even + (kHalf - k) / 2;
    const float* late = even + (kHalf + k) / 2;
    const float h = taps[kHalf + k];
    a0 += h * (loadFloat4(early) + loadFloat4(late));
    a1 += h * (loadFloat4(early + 4) + loadFloat4(late + 4));
    a2 += h * (loadFloat4(early + 8) + loadFloat4(late + 8));
    a3 += h * (loadFloat4(early + 12) + loadFloat4(late + 12));
  }
  storeFloat4(out, a0);
  storeFloat4(out + 4, a1);
  storeFloat4(out + 8, a2);
  storeFloat4(out + 12, a3);
}

#if defined(QUORVEL_WIDE)
// halfBandGroup for 8 * kVectors outputs, eight lanes wide: the same sums
// in the same order per output. Four vectors keep enough sums going at once
// that the additions' latency is hidden.
// kSplit: the outputs go to the next stage as its own input split, the
// first of each two to first[], the second to second[] (out unused), so
// that stage needs no split of its own.
template <std::size_t kHalf, std::size_t kVectors, bool kSplit = false>
QUORVEL_WIDE void halfBandWide(const float* even, const float* odd, const float* taps, float* out,
                               float* first = nullptr, float* second = nullptr) {
  const float* centre = odd + (kHalf - 1) / 2;
  Float8 a[kVectors];
#pragma GCC unroll 4
  for (std::size_t v = 0; v < kVectors; ++v) a[v] = taps[kHalf] * loadFloat8(centre + 8 * v);
  // Unrolled whole (7 pairs at most): no index arithmetic per tap.
#pragma GCC unroll 8
  for (std::size_t k = 1; k <= kHalf; k += 2) {
    const float* early = even + (kHalf - k) / 2;
    const float* late = even + (kHalf + k) / 2;
    const float h = taps[kHalf + k];
#pragma GCC unroll 4
    for (std::size_t v = 0; v < kVectors; ++v) a[v] += h * (loadFloat8(early + 8 * v) + loadFloat8(late + 8 * v));
  }
  if constexpr (kSplit) {
#pragma GCC unroll 2
    for (std::size_t v = 0; v < kVectors; v += 2) {
      // Two instructions a vector: the pairs picked within each 128-bit
      // half, then the halves' 64-bit quarters put in order.
      const __m256 firsts = _mm256_shuffle_ps(a[v], a[v + 1], _MM_SHUFFLE(2, 0, 2, 0));
      const __m256 seconds = _mm256_shuffle_ps(a[v], a[v + 1], _MM_SHUFFLE(3, 1, 3, 1));
      storeFloat8(first + 4 * v, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(firsts), _MM_SHUFFLE(3, 1, 2, 0))));
      storeFloat8(second + 4 * v, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(seconds), _MM_SHUFFLE(3, 1, 2, 0))));
    }
  } else {
#pragma GCC unroll 4
    for (std::size_t v = 0; v < kVectors; ++v) storeFloat8(out + 8 * v, a[v]);
  }
}

// The outputs of a stage, whole groups as halfBandGroup writes them: two
// groups at a time while two are due, then one.
template <std::size_t kHalf>
QUORVEL_WIDE void halfBandStageWide(const float* even, const float* odd, const float* taps,
                                    std::size_t outputs, float* out) {
  constexpr std::size_t kGroup = Decimator::kGroup;
  std::size_t m = 0;
  for (; m + 2 * kGroup <= outputs; m += 2 * kGroup) halfBandWide<kHalf, 4>(even + m, odd + m, taps, out + m);
  for (; m < outputs; m += kGroup) halfBandWide<kHalf, 2>(even + m, odd + m, taps, out + m);
}

// The same, each output written where the next stage's split would put it
// (see halfBandWide): output 2j to first[j], output 2j + 1 to second[j].
template <std::size_t kHalf>
QUORVEL_WIDE void halfBandStageWideSplit(const float* even, const float* odd, const float* taps,
                                         std::size_t outputs, float* first, float* second) {
  constexpr std::size_t kGroup = Decimator::kGroup;
  std::size_t m = 0;
  for (; m + 2 * kGroup <= outputs; m += 2 * kGroup) {
    halfBandWide<kHalf, 4, true>(even + m, odd + m, taps, nullptr, first + m / 2, second + m / 2);
  }
  for (; m < outputs; m += kGroup) {
    halfBandWide<kHalf, 2, true>(even + m, odd + m, taps, nullptr, first + m / 2, second + m / 2);
  }
}
#endif

// A sample as the filters take it: floats as they are, 16-bit PCM scaled
// by 2^-15 (exact: every int16 is a float, the scale a power of two), or
// (kIntegers) 16-bit PCM as the integer itself, where the first stage's
// taps carry the scale instead: each sum and product of the stage is then
// the same real number as with the scaled samples, so the same float.
template <bool kIntegers = false>
inline float sampleValue(float v) { return v; }
template <bool kIntegers = false>
inline float sampleValue(std::int16_t v) {
  return kIntegers ? static_cast<float>(v) : static_cast<float>(v) * (1.0f / 32768.0f);
}

// Four pairs from p: their first samples into even, their second into odd.
template <bool kIntegers = false>
inline void splitPairs(const float* p, float* even, float* odd) {
  const Float4 first = loadFloat4(p);
  const Float4 second = loadFloat4(p + 4);
  storeFloat4(even, __builtin_shufflevector(first, second, 0, 2, 4, 6));
  storeFloat4(odd, __builtin_shufflevector(first, second, 1, 3, 5, 7));
}
template <bool kIntegers = false>
inline void splitPairs(const std::int16_t* p, float* even, float* odd) {
  if constexpr (std::endian::native == std::endian::little) {
    // A pair is one 32-bit lane, its first sample in the low half: the
    // shifts sign-extend each half.
    Int4 pairs;
    std::memcpy(&pairs, p, sizeof pairs);
    Float4 first = __builtin_convertvector((pairs << 16) >> 16, Float4);
    Float4 second = __builtin_convertvector(pairs >> 16, Float4);
    if constexpr (!kIntegers) {
      const Float4 scale = {1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f};
      first *= scale;
      second *= scale;
    }
    storeFloat4(even, first);
    storeFloat4(odd, second);
  } else {
    for (int k = 0; k < 4; ++k) {
      even[k] = sampleValue<kIntegers>(p[std::size_t{2} * k]);
      odd[k] = sampleValue<kIntegers>(p[2 * k + 1]);
    }
  }
}

#if defined(QUORVEL_WIDE)
typedef std::int32_t Int8 __attribute__((vector_size(32)));

// splitPairs of 16-bit PCM eight pairs at a time (whole eights only;
// returns how many pairs it split): the same floats.
template <bool kIntegers>
QUORVEL_WIDE std::size_t splitPairsWide(const std::int16_t* p, std::size_t pairs, float* even, float* odd) {
  constexpr float kScale = 1.0f / 32768.0f;
  std::size_t k = 0;
#pragma GCC unroll 2
  for (; k + 8 <= pairs; k += 8) {
    Int8 both;
    std::memcpy(&both, p + 2 * k, sizeof both);
    // Each low half times 1 plus its high half times 0: the low half
    // sign-extended, in one instruction instead of two shifts.
    const Int8 low = reinterpret_cast<Int8>(_mm256_madd_epi16(reinterpret_cast<__m256i>(both), _mm256_set1_epi32(1)));
    Float8 first = __builtin_convertvector(low, Float8);
    Float8 second = __builtin_convertvector(both >> 16, Float8);
    if constexpr (!kIntegers) {
      first *= kScale;
      second *= kScale;
    }
    storeFloat8(even + k, first);
    storeFloat8(odd + k, second);
  }
  return k;
}

// The same for floats, the later stages' input: eight pairs at a time,
// the samples moved as they are.
template <bool kIntegers>
QUORVEL_WIDE std::size_t splitPairsWide(const float* p, std::size_t pairs, float* even, float* odd) {
  std::size_t k = 0;
  for (; k + 8 <= pairs; k += 8) {
    const Float8 first = loadFloat8(p + 2 * k);
    const Float8 second = loadFloat8(p + 2 * k + 8);
    storeFloat8(even + k, __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14));
    storeFloat8(odd + k, __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15));
  }
  return k;
}
#endif

}  // namespace

template <typename Sample, bool kIntegers>
std::size_t Decimator::runStage(Stage& stage, const Sample* in, std::size_t n, float* out, Stage* next) {
  splitInput<Sample, kIntegers>(stage, in, n);
  return filterStage<kIntegers>(stage, out, next);
}

template <typename Sample, bool kIntegers>
void Decimator::splitInput(Stage& stage, const Sample* in, std::size_t n) {
  // Split the input into the even and odd samples.
  std::size_t i = 0;
  if (stage.oddNext && n > 0) {
    stage.odd[stage.oddCount++] = sampleValue<kIntegers>(in[0]);
    stage.oddNext = false;
    i = 1;
  }
  const std::size_t pairs = (n - i) / 2;
  assert(stage.evenCount + pairs + 1 <= Stage::kSize - kGroup);
  float* even = stage.even.data() + stage.evenCount;
  float* odd = stage.odd.data() + stage.oddCount;
  const Sample* pair = in + i;
  // Eight pairs at a time where the processor can, else four, then one by
  // one.
  std::size_t p = 0;
#if defined(QUORVEL_WIDE)
  if (wide_) p = splitPairsWide<kIntegers>(pair, pairs, even, odd);
#endif
  for (; p + 4 <= pairs; p += 4) splitPairs<kIntegers>(pair + 2 * p, even + p, odd + p);
  for (; p < pairs; ++p) {
    even[p] = sampleValue<kIntegers>(pair[2 * p]);
    odd[p] = sampleValue<kIntegers>(pair[2 * p + 1]);
  }
  stage.evenCount += pairs;
  stage.oddCount += pairs;
  i += 2 * pairs;
  if (i < n) {
    stage.even[stage.evenCount++] = sampleValue<kIntegers>(in[i]);
    stage.oddNext = true;
  }
}

template <bool kIntegers>
std::size_t Decimator::filterStage(Stage& stage, float* out, Stage* next) {
  // Output m needs even[m .. m + half] and odd[m + (half - 1) / 2]; the odd
  // samples are never fewer than the even ones less one.
  const std::size_t half = (stage.last ? kLastTaps : kEarlyTaps) / 2;
  const std::size_t outputs = stage.evenCount > half ? stage.evenCount - half : 0;
  const float* lastTaps = kIntegers ? lastTaps16_.data() : lastTaps_.data();
  const float* earlyTaps = kIntegers ? earlyTaps16_.data() : earlyTaps_.data();
  std::size_t m = 0;
#if defined(QUORVEL_WIDE)
  if (wide_ && next != nullptr) {
    // A stage before the last has the shorter filter. Its outputs continue
    // the next stage's input: the first of them is odd there if that
    // stage's next sample is.
    float* nextEven = next->even.data() + next->evenCount;
    float* nextOdd = next->odd.data() + next->oddCount;
    const std::size_t firstCount = (outputs + 1) / 2;
    const std::size_t secondCount = outputs / 2;
    assert(next->evenCount + firstCount + 1 <= Stage::kSize - kGroup);
    if (next->oddNext) {
      halfBandStageWideSplit<kEarlyTaps / 2>(stage.even.data(), stage.odd.data(), earlyTaps, outputs, nextOdd, nextEven);
      next->oddCount += firstCount;
      next->evenCount += secondCount;
    } else {
      halfBandStageWideSplit<kEarlyTaps / 2>(stage.even.data(), stage.odd.data(), earlyTaps, outputs, nextEven, nextOdd);
      next->evenCount += firstCount;
      next->oddCount += secondCount;
    }
    next->oddNext = next->oddNext != (outputs % 2 == 1);
    m = outputs;
  } else if (wide_) {
    // Every stage before the last writes into the next one (above).
    assert(stage.last);
    halfBandStageWide<kLastTaps / 2>(stage.even.data(), stage.odd.data(), lastTaps, outputs, out);
    m = outputs;
  }
#endif
  for (; m < outputs; m += kGroup) {
    if (stage.last) {
      halfBandGroup<kLastTaps / 2>(stage.even.data() + m, stage.odd.data() + m, lastTaps, out + m);
    } else {
      halfBandGroup<kEarlyTaps / 2>(stage.even.data() + m, stage.odd.data() + m, earlyTaps, out + m);
    }
  }
  // Keep what the next outputs need.
  std::copy(stage.even.begin() + static_cast<std::ptrdiff_t>(outputs),
            stage.even.begin() + static_cast<std::ptrdiff_t>(stage.evenCount), stage.even.begin());
  std::copy(stage.odd.begin() + static_cast<std::ptrdiff_t>(outputs),
            stage.odd.begin() + static_cast<std::ptrdiff_t>(stage.oddCount), stage.odd.begin());
  stage.evenCount -= outputs;
  stage.oddCount -= outputs;
  return outputs;
}

std::size_t Decimator::process(const float* in, std::size_t n, float* out) { return processAll<float, false>(in, n, out); }

std::size_t Decimator::skipZeros(std::size_t n) {
  if (!cleared_) clear();
  std::size_t count = n;
  for (int s = 0; s < stageCount_; ++s) {
    // runStage's bookkeeping for count zeros, which it would store and keep.
    Stage& stage = stages_[static_cast<std::size_t>(s)];
    std::size_t i = 0;
    if (stage.oddNext && count > 0) {
      ++stage.oddCount;
      stage.oddNext = false;
      i = 1;
    }
    const std::size_t pairs = (count - i) / 2;
    stage.evenCount += pairs;
    stage.oddCount += pairs;
    i += 2 * pairs;
    if (i < count) {
      ++stage.evenCount;
      stage.oddNext = true;
    }
    const std::size_t half = (stage.last ? kLastTaps : kEarlyTaps) / 2;
    const std::size_t outputs = stage.evenCount > half ? stage.evenCount - half : 0;
    stage.evenCount -= outputs;
    stage.oddCount -= outputs;
    std::fill(stage.even.begin(), stage.even.begin() + static_cast<std::ptrdiff_t>(stage.evenCount), 0.0f);
    std::fill(stage.odd.begin(), stage.odd.begin() + static_cast<std::ptrdiff_t>(stage.oddCount), 0.0f);
    count = outputs;
  }
  return count;
}

std::size_t Decimator::quietSamples() const {
  // A stage keeps fewer than kLastTaps + 1 of its input samples.
  std::size_t samples = 0;
  for (int s = 0; s < stageCount_; ++s) samples += (kLastTaps + 1) << s;
  return samples;
}

std::size_t Decimator::process(const std::int16_t* in, std::size_t n, float* out) {
  return processAll<std::int16_t, false>(in, n, out);
}

template <typename Sample, bool kRoom>
std::size_t Decimator::processAll(const Sample* in, std::size_t n, float* out) {
  assert(n <= kMaxBlock);
  if (!cleared_) clear();
  if (stageCount_ == 0) {
    for (std::size_t i = 0; i < n; ++i) out[i] = sampleValue(in[i]);
    return n;
  }
  // Each stage writes a whole number of groups: the scratch buffers have
  // the room, and the last stage's output is copied to out unless out has
  // it too. The first stage takes the input as it comes.
  float* buffers[2] = {scratchA_.data(), scratchB_.data()};
  float* last = kRoom ? out : buffers[(stageCount_ - 1) % 2];
  float* first = stageCount_ == 1 ? last : scratchA_.data();
  // With the eight-wide kernel a stage writes its outputs straight into
  // the next stage's even and odd samples: no scratch, no split there.
  bool fused = false;
#if defined(QUORVEL_WIDE)
  fused = wide_;
#endif
  const auto nextOf = [&](int s) { return fused && s + 1 < stageCount_ ? &stages_[static_cast<std::size_t>(s + 1)] : nullptr; };
  std::size_t count = 0;
  if constexpr (std::is_same_v<Sample, std::int16_t>) {
    count = integers_ ? runStage<Sample, true>(stages_[0], in, n, first, nextOf(0))
                      : runStage<Sample, false>(stages_[0], in, n, first, nextOf(0));
  } else {
    if (integers_) {
      // Floats from now on: the kept integers scaled as they would have
      // been (exact), and never integers again.
      integers_ = false;
      Stage& stage = stages_[0];
      for (std::size_t k = 0; k < stage.evenCount; ++k) stage.even[k] *= 1.0f / 32768.0f;
      for (std::size_t k = 0; k < stage.oddCount; ++k) stage.odd[k] *= 1.0f / 32768.0f;
    }
    count = runStage(stages_[0], in, n, first, nextOf(0));
  }
  const float* from = scratchA_.data();
  for (int s = 1; s < stageCount_; ++s) {
    Stage& stage = stages_[static_cast<std::size_t>(s)];
    float* to = s == stageCount_ - 1 ? last : buffers[s % 2];
    count = fused ? filterStage(stage, to, nextOf(s)) : runStage(stage, from, count, to);
    from = to;
  }
  if constexpr (!kRoom) std::copy(last, last + count, out);
  return count;
}

template std::size_t Decimator::processAll<float, true>(const float*, std::size_t, float*);
template std::size_t Decimator::processAll<std::int16_t, true>(const std::int16_t*, std::size_t, float*);

}  // namespace quorvel
