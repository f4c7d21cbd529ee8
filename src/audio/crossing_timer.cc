#include "audio/crossing_timer.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "run/tick.h"

namespace {

// The eight Lagrange basis polynomials on the nodes -3 .. 4 and their
// derivatives, at kSteps + 1 points u = i / kSteps of the interval between
// the two samples of a change: a polynomial's value and slope there are then
// two dot products with the samples.
constexpr int kSteps = 128;
struct Basis {
  std::array<float, 8> value;
  std::array<float, 8> slope;
};

constexpr std::array<Basis, kSteps + 1> makeBasisTable() {
  std::array<Basis, kSteps + 1> table{};
  for (int i = 0; i <= kSteps; ++i) {
    const double u = static_cast<double>(i) / kSteps;
    for (int k = 0; k < 8; ++k) {
      const double xk = k - 3;
      double value = 1.0;
      double slope = 0.0;  // product rule over the factors
      for (int j = 0; j < 8; ++j) {
        if (j == k) continue;
        const double xj = j - 3;
        const double factor = (u - xj) / (xk - xj);
        slope = slope * factor + value / (xk - xj);
        value *= factor;
      }
      table[static_cast<std::size_t>(i)].value[static_cast<std::size_t>(k)] = static_cast<float>(value);
      table[static_cast<std::size_t>(i)].slope[static_cast<std::size_t>(k)] = static_cast<float>(slope);
    }
  }
  return table;
}

constexpr std::array<Basis, kSteps + 1> kBasis = makeBasisTable();

// Halves away from zero, as llround, without the library call.
std::int64_t roundTicks(double ticks) {
  return static_cast<std::int64_t>(ticks >= 0.0 ? ticks + 0.5 : ticks - 0.5);
}

}  // namespace

void CrossingTimer::init(double sampleRate, double delaySeconds, bool smooth) {
  smooth_ = smooth;
  ticksPerSample_ = static_cast<double>(kTickRate) / sampleRate;
  delayTicks_ = delaySeconds * static_cast<double>(kTickRate);
  reset();
}

void CrossingTimer::reset() {
  window_.fill(0.0f);
  // window_[kHistory] is the first sample of the stream.
  baseIndex_ = -static_cast<std::int64_t>(kHistory);
}

namespace {

// Where between around[3] and around[4] (0 .. 1) the signal crosses 0;
// the nodes are -3 .. 4. In float: a sample's position needs no more than
// 1e-4 of a sample, and float keeps the products of a block cheap.
inline float locate(const float* around, bool smooth) {
  const float y0 = around[3];
  const float y1 = around[4];
  float linear = y0 / (y0 - y1);
  if (!(linear >= 0.0f && linear <= 1.0f)) linear = 0.5f;  // not reached with finite samples
  if (!smooth) return linear;
  // One Newton step on the polynomial through the eight samples, from the
  // table point nearest the line's estimate: the line is within a few
  // hundredths of a sample of the root, where one step converges.
  const auto step = static_cast<std::size_t>(linear * kSteps + 0.5f);
  const Basis& b = kBasis[step];
  // Summed as a tree: independent products, no chain of dependent adds.
  const float p = ((b.value[0] * around[0] + b.value[1] * around[1]) +
                   (b.value[2] * around[2] + b.value[3] * around[3])) +
                  ((b.value[4] * around[4] + b.value[5] * around[5]) +
                   (b.value[6] * around[6] + b.value[7] * around[7]));
  const float dp = ((b.slope[0] * around[0] + b.slope[1] * around[1]) +
                    (b.slope[2] * around[2] + b.slope[3] * around[3])) +
                   ((b.slope[4] * around[4] + b.slope[5] * around[5]) +
                    (b.slope[6] * around[6] + b.slope[7] * around[7]));
  const float t = static_cast<float>(step) * (1.0f / kSteps) - p / dp;
  return t >= 0.0f && t <= 1.0f ? t : linear;  // also when dp is 0 (t is then not finite)
}

}  // namespace

std::size_t CrossingTimer::scan(const float* samples, std::size_t n, std::int64_t* times) {
  assert(n <= kMaxBlock);
  std::copy(samples, samples + n, input());
  return scanInput(n, times);
}

std::size_t CrossingTimer::scanInput(std::size_t n, std::int64_t* times) {
  assert(n <= kMaxBlock);
  const std::size_t length = kHistory + n;
  // The comparator's output is high for a sample above 0 and low otherwise.
  // Fixed-length steps, so the loop vectorises; the window reaches that far.
  for (std::size_t at = 0; at < length; at += kStep) {
    const float* w = window_.data() + at;
    std::uint32_t* positive = positive_.data() + at;
    for (std::size_t i = 0; i < kStep; ++i) positive[i] = w[i] > 0.0f ? 1u : 0u;
  }
  // Index j is tested once its three following samples are in the window;
  // the last three of this block are tested with the next block. A change
  // lies between samples j - 1 and j. Changes are common (one every few
  // samples in noise), so they are collected without a branch first.
  std::size_t found = 0;
  for (std::size_t j = 4; j + 3 < length; ++j) {
    changes_[found] = static_cast<std::uint16_t>(j);
    found += positive_[j] ^ positive_[j - 1];
  }
  const auto base = static_cast<double>(baseIndex_ - 1);
  for (std::size_t i = 0; i < found; ++i) {
    const std::size_t j = changes_[i];
    const double position = base + static_cast<double>(j) + locate(&window_[j - 4], smooth_);
    times[i] = roundTicks(position * ticksPerSample_ - delayTicks_);
  }
  std::copy(window_.begin() + static_cast<std::ptrdiff_t>(n),
            window_.begin() + static_cast<std::ptrdiff_t>(length), window_.begin());
  baseIndex_ += static_cast<std::int64_t>(n);
  return found;
}

std::int64_t CrossingTimer::positionTicks() const {
  const double next = static_cast<double>(baseIndex_ + static_cast<std::int64_t>(kHistory));
  return roundTicks(next * ticksPerSample_ - delayTicks_);
}
