/*
 * Streams blocks through a symmetric FIR by keeping past samples and new ones end to end in one
 * buffer, so that each output reads a single unbroken window. A block goes through input(),
 * processAt() and advance() in that order; process() is the three in one.
 */
#include "dsp/band_pass_filter.h"

#include <algorithm>
#include <cassert>

#include "dsp/kernels.h"

namespace quorvel {

void BandPassFilter::init(std::span<const float> taps, std::span<const float> second) {
  assert(taps.size() % 2 == 1 && taps.size() <= kMaxTaps);
  assert(second.empty() || second.size() == taps.size());
  tapCount_ = taps.size();
  std::copy(taps.begin(), taps.end(), taps_.begin());
  second_.fill(0.0f);
  std::copy(second.begin(), second.end(), second_.begin());
  // The history's length follows the tap count, so samples kept from earlier taps would lie at the
  // wrong offset.
  reset();
}

void BandPassFilter::reset() { cleared_ = false; }

void BandPassFilter::setTaps(std::span<const float> taps) {
  assert(taps.size() == tapCount_);
  std::copy(taps.begin(), taps.end(), taps_.begin());
}

void BandPassFilter::process(const float* in, std::size_t n, float* out, float* secondOut) {
  assert(n <= kMaxBlock);
  std::copy(in, in + n, input());
  processAt(0, n, out, secondOut);
  advance(n);
}

float* BandPassFilter::input() {
  if (!cleared_) {
    buffer_.fill(0.0f);
    cleared_ = true;
  }
  return buffer_.data() + (tapCount_ - 1);
}

void BandPassFilter::processAt(std::size_t start, std::size_t n, float* out, float* secondOut) {
  assert(cleared_ && start + n <= kMaxBlock);
  // Output i needs the taps - 1 samples before input i: the history, then
  // the block's own.
  const float* x = buffer_.data() + start;
  kernels().symmetricFir(x, taps_.data(), second_.data(), tapCount_, n, out, secondOut);
}

void BandPassFilter::advance(std::size_t n) {
  const std::size_t history = tapCount_ - 1;
  // The move is toward the front, so overlap is harmless: with 5 taps and n = 2, samples 2 to 5
  // land on 0 to 3, two old and two new.
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(n),
            buffer_.begin() + static_cast<std::ptrdiff_t>(n + history), buffer_.begin());
}

}  // namespace quorvel
