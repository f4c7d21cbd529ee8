#include "audio/band_pass_filter.h"

#include <algorithm>
#include <cassert>


namespace {

// y[i] = sum of taps[k] x[i + k] over symmetric taps, for kChunk outputs
// (the caller's buffer reaches that far). Loops over the outputs with a tap
// pair fixed, into a local accumulator that cannot alias the input.
void symmetricFir(const float* x, const float* taps, std::size_t tapCount, float* out,
                  std::size_t count) {
  constexpr std::size_t kChunk = BandPassFilter::kChunk;
  const std::size_t half = tapCount / 2;
  std::array<float, kChunk> y;
  const float centre = taps[half];
  for (std::size_t i = 0; i < kChunk; ++i) y[i] = centre * x[i + half];
  for (std::size_t k = 0; k < half; ++k) {
    const float h = taps[k];
    const float* a = x + k;
    const float* b = x + (tapCount - 1 - k);
    for (std::size_t i = 0; i < kChunk; ++i) y[i] += h * (a[i] + b[i]);
  }
  std::copy(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(count), out);
}

}  // namespace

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
  for (std::size_t start = 0; start < n; start += kChunk) {
    symmetricFir(x + start, taps_.data(), tapCount_, out + start, std::min(kChunk, n - start));
  }
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(n),
            buffer_.begin() + static_cast<std::ptrdiff_t>(n + history), buffer_.begin());
}
