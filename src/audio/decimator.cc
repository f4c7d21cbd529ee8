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

std::size_t Decimator::runStage(Stage& stage, const std::array<float, kHalfBandTaps>& taps,
                                const float* in, std::size_t n, float* out) {
  assert(stage.fill + n <= stage.buffer.size());
  std::copy(in, in + n, stage.buffer.begin() + static_cast<std::ptrdiff_t>(stage.fill));
  stage.fill += n;
  const std::size_t outputs = (stage.fill - (kHalfBandTaps - 1)) / 2;
  const float* x = stage.buffer.data();
  constexpr std::size_t centre = kHalfBandTaps / 2;
  // Only the centre and the odd offsets from it carry weight; symmetric
  // pairs share one multiplication.
  for (std::size_t i = 0; i < outputs; ++i) {
    const float* c = x + 2 * i + centre;
    float sum = taps[centre] * c[0];
    for (std::size_t k = 1; k <= centre; k += 2) {
      sum += taps[centre + k] * (c[-static_cast<std::ptrdiff_t>(k)] + c[k]);
    }
    out[i] = sum;
  }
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
