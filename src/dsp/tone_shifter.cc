#include "dsp/tone_shifter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <span>

#include "dsp/fir_design.h"
#include "dsp/simd_float.h"

namespace quorvel {

namespace {

// Sixteen outputs of both tap sets, mixed: the sums stay in registers over
// all taps, and each load serves both sets.
void shiftGroup(const float* x, const float* real, const float* imag, std::size_t taps, Float4 cosine[4],
                Float4 sine[4], float* out) {
  Float4 re[4] = {};
  Float4 im[4] = {};
  for (std::size_t k = 0; k < taps; ++k) {
    const float a = real[k];
    const float b = imag[k];
    for (int v = 0; v < 4; ++v) {
      const Float4 s = loadFloat4(x + k + std::ptrdiff_t{4} * v);
      re[v] += a * s;
      im[v] += b * s;
    }
  }
  for (int v = 0; v < 4; ++v) storeFloat4(out + std::ptrdiff_t{4} * v, re[v] * cosine[v] + im[v] * sine[v]);
}

}  // namespace

bool ToneShifter::init(const ToneBand& band, double shiftHz, double rate) {
  const double centre = (band.lowHz + band.highHz) / 2.0;
  // Flat over what the mode's band-pass passes at all, so that it alone
  // shapes the band; the roll-off as wide as the room below the mode's
  // band allows, which keeps the filter short.
  const double halfWidth = bandTopHz(band) - centre;
  const double edge = std::max(centre - halfWidth, band.baud / 2.0);
  if (!design(centre + shiftHz, halfWidth, edge, rate)) return false;
  designTaps();
  step_ = shiftHz / rate;
  return true;
}

bool ToneShifter::initFollowing(const ToneBand& band, double shiftHz, double reachHz, double rate) {
  const double centre = (band.lowHz + band.highHz) / 2.0;
  const double halfWidth = bandTopHz(band) - centre + reachHz;
  const double edge = std::max(centre - halfWidth, band.baud / 2.0);
  if (!design(centre + shiftHz, halfWidth, edge, rate)) return false;
  step_ = 0.0;
  setShift(shiftHz);
  return true;
}

bool ToneShifter::design(double heardCentre, double halfWidth, double edge, double rate) {
  if (heardCentre - halfWidth <= 0.0 || heardCentre + halfWidth >= rate / 2.0) return false;
  std::size_t taps = static_cast<std::size_t>(std::lround(4.0 * rate / edge)) | 1u;
  taps = std::min(taps, kMaxTaps);
  tapCount_ = taps;
  rate_ = rate;
  centre_ = heardCentre;
  halfWidth_ = halfWidth;
  edge_ = edge;
  designed_ = false;
  delaySeconds_ = static_cast<double>(taps / 2) / rate;
  reset();
  return true;
}

void ToneShifter::designTaps() {
  const std::size_t taps = tapCount_;
  std::array<float, kMaxTaps> lowPass{};
  designLinearPhase(std::span<float>(lowPass.data(), taps), rate_, [&](double hz) {
    if (hz <= halfWidth_) return 1.0;
    if (hz >= halfWidth_ + edge_) return 0.0;
    return 0.5 * (1.0 + std::cos(std::numbers::pi * (hz - halfWidth_) / edge_));
  });
  // The low-pass moved up to the heard centre at positive frequencies only:
  // h[n] = 2 lowPass[n] e^(i w n), n from the centre tap; the 2 gives a
  // real tone its amplitude back. Correlation taps run the other way.
  const int half = static_cast<int>(taps / 2);
  const double w = 2.0 * std::numbers::pi * centre_ / rate_;
  for (int k = 0; k < static_cast<int>(taps); ++k) {
    const int n = half - k;
    const double h = 2.0 * static_cast<double>(lowPass[static_cast<std::size_t>(n + half)]);
    real_[static_cast<std::size_t>(k)] = static_cast<float>(h * std::cos(w * n));
    imag_[static_cast<std::size_t>(k)] = static_cast<float>(h * std::sin(w * n));
  }
  designed_ = true;
}

void ToneShifter::reset() {
  buffer_.fill(0.0f);
  phase_ = 0.0;
}

void ToneShifter::process(float* samples, std::size_t n) {
  assert(n <= kMaxBlock);
  if (n == 0) return;
  const std::size_t history = tapCount_ - 1;
  std::copy(samples, samples + n, buffer_.begin() + static_cast<std::ptrdiff_t>(history));
  // With no shift, a phase left over from one is turned back the shorter
  // way round within the block, to end it at 0 (see turned()).
  const bool turningBack = step_ == 0.0;
  const double step = turningBack ? -(phase_ - std::round(phase_)) / static_cast<double>(n) : step_;
  // The mixer's phasor for the first sixteen outputs from the phase kept in
  // double precision, then turned by sixteen samples per group in floats:
  // over a block the rounding stays far below what moves a crossing.
  Float4 cosine[4];
  Float4 sine[4];
  for (int v = 0; v < 4; ++v) {
    for (int lane = 0; lane < 4; ++lane) {
      const double angle = 2.0 * std::numbers::pi * (phase_ + step * (4 * v + lane));
      cosine[v][lane] = static_cast<float>(std::cos(angle));
      sine[v][lane] = static_cast<float>(std::sin(angle));
    }
  }
  const double turn = 2.0 * std::numbers::pi * step * static_cast<double>(kGroup);
  const auto c = static_cast<float>(std::cos(turn));
  const auto s = static_cast<float>(std::sin(turn));
  for (std::size_t start = 0; start < n; start += kGroup) {
    shiftGroup(buffer_.data() + start, real_.data(), imag_.data(), tapCount_, cosine, sine, out_.data() + start);
    for (int v = 0; v < 4; ++v) {
      const Float4 turnedCosine = cosine[v] * c - sine[v] * s;
      sine[v] = sine[v] * c + cosine[v] * s;
      cosine[v] = turnedCosine;
    }
  }
  std::copy(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n), samples);
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(n),
            buffer_.begin() + static_cast<std::ptrdiff_t>(n + history), buffer_.begin());
  phase_ = turningBack ? 0.0 : std::fmod(phase_ + step_ * static_cast<double>(n), 1.0);
}

void ToneShifter::delayOnly(float* samples, std::size_t n) {
  assert(n <= kMaxBlock);
  const std::size_t history = tapCount_ - 1;
  std::copy(samples, samples + n, buffer_.begin() + static_cast<std::ptrdiff_t>(history));
  // The centre tap's sample: the input as many samples back as the filter delays it.
  const auto half = static_cast<std::ptrdiff_t>(history / 2);
  std::copy(buffer_.begin() + half, buffer_.begin() + half + static_cast<std::ptrdiff_t>(n), samples);
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(n),
            buffer_.begin() + static_cast<std::ptrdiff_t>(n + history), buffer_.begin());
}

}  // namespace quorvel
