#include "audio/decimator.h"

#include <algorithm>
#include <cassert>

#include "audio/fir_design.h"

void Decimator::init(double inputRate, double minRate) {
  designHalfBand(taps_);
  stageCount_ = 0;
  outputRate_ = inputRate;
  delaySeconds_ = 0.0;
  while (stageCount_ < kMaxStages && outputRate_ / 2.0 >= minRate) {
    // A stage delays by (taps - 1) / 2 samples of its input rate.
    delaySeconds_ += static_cast<double>(kHalfBandTaps / 2) / outputRate_;
    outputRate_ /= 2.0;
    ++stageCount_;
  }
  reset();
}

void Decimator::reset() {
  for (Stage& stage : stages_) {
    stage.buffer.fill(0.0f);
    stage.fill = kHalfBandTaps - 1;
  }
}

namespace {

// out[i] = sum of taps[k] x[2i + k] for a half-band filter: the centre tap
// on the odd samples and the symmetric odd-offset pairs on the even ones,
// each a contiguous loop over the outputs with a tap fixed. The loops run
// their full fixed length (the arrays reach that far), so they vectorise.
void halfBand(const float* even, const float* odd, std::size_t count, const float* taps, float* out) {
  constexpr std::size_t kTaps = Decimator::kHalfBandTaps;
  constexpr std::size_t centre = kTaps / 2;  // 13: x[2i + 13] is odd[i + 6]
  constexpr std::size_t kChunk = Decimator::kChunk;
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t n = std::min(kChunk, count - start);
    std::array<float, kChunk> acc;
    const float* o = odd + start + centre / 2;
    for (std::size_t i = 0; i < kChunk; ++i) acc[i] = taps[centre] * o[i];
    for (std::size_t k = 1; k <= centre; k += 2) {
      // x[2i + centre - k] and x[2i + centre + k] are even samples.
      const float* before = even + start + (centre - k) / 2;
      const float* after = even + start + (centre + k) / 2;
      const float h = taps[centre + k];
      for (std::size_t i = 0; i < kChunk; ++i) acc[i] += h * (before[i] + after[i]);
    }
    std::copy(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(n), out + start);
  }
}

}  // namespace

std::size_t Decimator::runStage(Stage& stage, const std::array<float, kHalfBandTaps>& taps,
                                const float* in, std::size_t n, float* out) {
  assert(stage.fill + n <= stage.buffer.size());
  std::copy(in, in + n, stage.buffer.begin() + static_cast<std::ptrdiff_t>(stage.fill));
  stage.fill += n;
  const std::size_t outputs = (stage.fill - (kHalfBandTaps - 1)) / 2;
  // Even and odd samples apart, so the filter's loops read contiguously.
  const std::size_t pairs = outputs + kHalfBandTaps / 2;
  for (std::size_t m = 0; m < pairs; ++m) {
    stage.even[m] = stage.buffer[2 * m];
    stage.odd[m] = stage.buffer[2 * m + 1];
  }
  halfBand(stage.even.data(), stage.odd.data(), outputs, taps.data(), out);
  // Keep the history for the next call, and an odd sample left over.
  const std::size_t used = 2 * outputs;
  std::copy(stage.buffer.begin() + static_cast<std::ptrdiff_t>(used),
            stage.buffer.begin() + static_cast<std::ptrdiff_t>(stage.fill), stage.buffer.begin());
  stage.fill -= used;
  return outputs;
}

std::size_t Decimator::process(const float* in, std::size_t n, float* out) {
  assert(n <= kMaxBlock);
  if (stageCount_ == 0) {
    std::copy(in, in + n, out);
    return n;
  }
  // Stage outputs go to scratch, then each stage works in place on it
  // (a stage reads its input into its own buffer before writing).
  std::size_t count = runStage(stages_[0], taps_, in, n, scratch_.data());
  for (int s = 1; s < stageCount_; ++s) {
    count = runStage(stages_[static_cast<std::size_t>(s)], taps_, scratch_.data(), count,
                     scratch_.data());
  }
  std::copy(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(count), out);
  return count;
}
