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

double CrossingTimer::locate(const float* around) const {
  // around[3] and around[4] straddle the change; the nodes are -3 .. 4.
  const double y0 = around[3];
  const double y1 = around[4];
  double linear = y0 / (y0 - y1);
  if (!(linear >= 0.0 && linear <= 1.0)) linear = 0.5;  // not reached with finite samples
  if (!smooth_) return linear;
  // One Newton step on the polynomial through the eight samples, from the
  // table point nearest the line's estimate: the line is within a few
  // hundredths of a sample of the root, where one step converges.
  const auto step = static_cast<std::size_t>(linear * kSteps + 0.5);
  const Basis& basis = kBasis[step];
  float p = 0.0f;
  float dp = 0.0f;
  for (std::size_t k = 0; k < 8; ++k) {
    p += basis.value[k] * around[k];
    dp += basis.slope[k] * around[k];
  }
  const double t = static_cast<double>(step) / kSteps - static_cast<double>(p) / static_cast<double>(dp);
  return t >= 0.0 && t <= 1.0 ? t : linear;  // also when dp is 0 (t is then not finite)
}

std::size_t CrossingTimer::scan(const float* samples, std::size_t n, std::int64_t* times) {
  assert(n <= kMaxBlock);
  std::copy(samples, samples + n, window_.begin() + kHistory);
  const std::size_t length = kHistory + n;
  // Index j is tested once its three following samples are in the window;
  // the last three of this block are tested with the next block. The
  // comparator's output is high for a sample above 0 and low otherwise; a
  // change lies between samples j - 1 and j. Changes are common (one every
  // few samples in noise), so they are collected without a branch first.
  std::size_t found = 0;
  for (std::size_t j = 4; j + 3 < length; ++j) {
    changes_[found] = static_cast<std::uint16_t>(j);
    found += static_cast<std::size_t>((window_[j] > 0.0f) != (window_[j - 1] > 0.0f));
  }
  for (std::size_t i = 0; i < found; ++i) {
    const std::size_t j = changes_[i];
    const double position =
        static_cast<double>(baseIndex_ + static_cast<std::int64_t>(j) - 1) + locate(&window_[j - 4]);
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
