#include "dsp/decimator.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "dsp/fir_design.h"
#include "dsp/kernels.h"

namespace quorvel {

void Decimator::init(double inputRate, double minRate) {
  designHalfBand(lastTaps_);
  designHalfBand(earlyTaps_);
  for (std::size_t k = 0; k < kLastTaps; ++k) lastTaps16_[k] = lastTaps_[k] * (1.0f / 32768.0f);
  for (std::size_t k = 0; k < kEarlyTaps; ++k) earlyTaps16_[k] = earlyTaps_[k] * (1.0f / 32768.0f);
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

// A sample as the filters take it: floats as they are, 16-bit PCM scaled
// by 2^-15 (exact: every int16 is a float, the scale a power of two), or
// (kIntegers) 16-bit PCM as the integer itself, where the first stage's
// taps carry the scale instead: each sum and product of the stage is then
// the same real number as with the scaled samples, so the same float.
template <bool kIntegers = false>
inline float sampleValue(float v) {
  return v;
}
template <bool kIntegers = false>
inline float sampleValue(std::int16_t v) {
  return kIntegers ? static_cast<float>(v) : static_cast<float>(v) * (1.0f / 32768.0f);
}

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
  if constexpr (std::is_same_v<Sample, float>) {
    kernels().splitFloats(pair, pairs, even, odd);
  } else {
    kernels().splitPcm16(pair, pairs, even, odd, kIntegers ? 1.0f : 1.0f / 32768.0f);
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
  const Kernels& k = kernels();
  if (next != nullptr) {
    // A stage before the last has the shorter filter. Its outputs continue
    // the next stage's input: the first of them is odd there if that
    // stage's next sample is.
    assert(!stage.last);
    const float* taps = kIntegers ? earlyTaps16_.data() : earlyTaps_.data();
    float* nextEven = next->even.data() + next->evenCount;
    float* nextOdd = next->odd.data() + next->oddCount;
    const std::size_t firstCount = (outputs + 1) / 2;
    const std::size_t secondCount = outputs / 2;
    assert(next->evenCount + firstCount + 1 <= Stage::kSize - kGroup);
    if (next->oddNext) {
      k.halfBandEarlySplit(stage.even.data(), stage.odd.data(), taps, outputs, nextOdd, nextEven);
      next->oddCount += firstCount;
      next->evenCount += secondCount;
    } else {
      k.halfBandEarlySplit(stage.even.data(), stage.odd.data(), taps, outputs, nextEven, nextOdd);
      next->evenCount += firstCount;
      next->oddCount += secondCount;
    }
    next->oddNext = next->oddNext != (outputs % 2 == 1);
  } else {
    // Every stage before the last writes into the next one (above).
    assert(stage.last);
    k.halfBandLast(stage.even.data(), stage.odd.data(), kIntegers ? lastTaps16_.data() : lastTaps_.data(), outputs,
                   out);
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

std::size_t Decimator::process(const float* in, std::size_t n, float* out) {
  return processAll<float, false>(in, n, out);
}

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
  // Each stage before the last writes its outputs straight into the next
  // stage's even and odd samples; the last one writes whole groups, into
  // out where it has the room, else into scratch, copied to out. The first
  // stage takes the input as it comes.
  float* last = kRoom ? out : scratch_.data();
  const auto nextOf = [&](int s) { return s + 1 < stageCount_ ? &stages_[static_cast<std::size_t>(s + 1)] : nullptr; };
  std::size_t count = 0;
  if constexpr (std::is_same_v<Sample, std::int16_t>) {
    count = integers_ ? runStage<Sample, true>(stages_[0], in, n, last, nextOf(0))
                      : runStage<Sample, false>(stages_[0], in, n, last, nextOf(0));
  } else {
    if (integers_) {
      // Floats from now on: the kept integers scaled as they would have
      // been (exact), and never integers again.
      integers_ = false;
      Stage& stage = stages_[0];
      for (std::size_t k = 0; k < stage.evenCount; ++k) stage.even[k] *= 1.0f / 32768.0f;
      for (std::size_t k = 0; k < stage.oddCount; ++k) stage.odd[k] *= 1.0f / 32768.0f;
    }
    count = runStage(stages_[0], in, n, last, nextOf(0));
  }
  for (int s = 1; s < stageCount_; ++s) count = filterStage(stages_[static_cast<std::size_t>(s)], last, nextOf(s));
  if constexpr (!kRoom) std::copy(last, last + count, out);
  return count;
}

template std::size_t Decimator::processAll<float, true>(const float*, std::size_t, float*);
template std::size_t Decimator::processAll<std::int16_t, true>(const std::int16_t*, std::size_t, float*);

}  // namespace quorvel
