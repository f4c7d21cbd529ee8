#include "audio/band_pass_filter.h"

#include <algorithm>
#include <cassert>

void BandPassFilter::init(std::span<const float> taps) {
  assert(taps.size() % 2 == 1 && taps.size() <= kMaxTaps);
  tapCount_ = taps.size();
  std::copy(taps.begin(), taps.end(), taps_.begin());
  reset();
}

void BandPassFilter::reset() { buffer_.fill(0.0f); }

void BandPassFilter::process(const float* in, std::size_t n, float* out) {
  assert(n <= kMaxBlock);
  const std::size_t history = tapCount_ - 1;
  std::copy(in, in + n, buffer_.begin() + static_cast<std::ptrdiff_t>(history));
  const float* x = buffer_.data();
  const std::size_t half = tapCount_ / 2;
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t count = std::min(kChunk, n - start);
    const float* xs = x + start;
    // A local accumulator cannot alias the input, so the loops need no
    // run-time overlap checks.
    std::array<float, kChunk> y;
    const float centre = taps_[half];
    for (std::size_t i = 0; i < kChunk; ++i) y[i] = centre * xs[i + half];
    // Symmetric pairs: tap k and tap taps-1-k weigh the same.
    for (std::size_t k = 0; k < half; ++k) {
      const float h = taps_[k];
      const float* a = xs + k;
      const float* b = xs + (tapCount_ - 1 - k);
      for (std::size_t i = 0; i < kChunk; ++i) y[i] += h * (a[i] + b[i]);
    }
    std::copy(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(count), out + start);
  }
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(n),
            buffer_.begin() + static_cast<std::ptrdiff_t>(n + history), buffer_.begin());
}
