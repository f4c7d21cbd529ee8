#include "audio/crossing_timer.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "audio/simd_float.h"
#include "run/tick.h"

namespace {

// The eight Lagrange basis polynomials on the nodes -3 .. 4 and their
// derivatives, at kSteps + 1 points u = i / kSteps of the interval between
// the two samples of a change: a polynomial's value and slope there are then
// two dot products with the samples.
constexpr int kSteps = 128;
struct alignas(32) Basis {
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

// The same for the crossings' times, without a branch: they lie after
// -kEarliest (the filters delay by far less), where shifting by kEarliest
// makes truncation a floor. An exact half rounds up instead of away from 0,
// which differs only before time 0, where no crossing is kept.
std::int64_t roundCrossingTicks(double ticks) {
  constexpr double kEarliest = 1 << 30;
  return static_cast<std::int64_t>(ticks + (0.5 + kEarliest)) - static_cast<std::int64_t>(kEarliest);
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

void CrossingTimer::locateAll(std::size_t found) {
  // Where between window_[j - 1] and window_[j] (0 .. 1) the signal of each
  // change j crosses 0. In passes over all changes, so that no pass waits
  // on a long chain of one change's steps, and the divisions run four at a
  // time; the arrays have room for the fixed-length loops' last step.
  for (std::size_t i = 0; i < found; ++i) {
    const std::size_t j = changes_[i];
    before_[i] = window_[j - 1];
    after_[i] = window_[j];
  }
  for (std::size_t at = 0; at < found; at += kStep) {
    for (std::size_t i = at; i < at + kStep; ++i) {
      const float linear = before_[i] / (before_[i] - after_[i]);
      // Not reached with finite samples (nor in the unused end of the arrays).
      const bool inside = (linear >= 0.0f) & (linear <= 1.0f);
      fraction_[i] = inside ? linear : 0.5f;
    }
  }
  if (!smooth_) return;
  // One Newton step on the polynomial through the eight samples -3 .. 4
  // around each change, from the table point nearest the line's estimate:
  // the line is within a few hundredths of a sample of the root, where one
  // step converges. In float: a position needs no more than 1e-4 sample.
  for (std::size_t i = 0; i < found; ++i) {
    const auto step = static_cast<std::size_t>(fraction_[i] * kSteps + 0.5f);
    const Basis& b = kBasis[step];
    const float* around = &window_[changes_[i] - 4];
    // Both dot products four lanes wide, then each summed across its lanes.
    const Float4 early = loadFloat4(around);
    const Float4 late = loadFloat4(around + 4);
    const Float4 values = loadFloat4(b.value.data()) * early + loadFloat4(b.value.data() + 4) * late;
    const Float4 slopes = loadFloat4(b.slope.data()) * early + loadFloat4(b.slope.data() + 4) * late;
    before_[i] = (values[0] + values[2]) + (values[1] + values[3]);
    after_[i] = (slopes[0] + slopes[2]) + (slopes[1] + slopes[3]);
    steps_[i] = static_cast<float>(step) * (1.0f / kSteps);
  }
  const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Float4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  for (std::size_t i = 0; i < found; i += 4) {
    const Float4 t = loadFloat4(&steps_[i]) - loadFloat4(&before_[i]) / loadFloat4(&after_[i]);
    // False also where the slope is 0 (t is then not finite).
    const Int4 inside = (t >= zero) & (t <= one);
    storeFloat4(&fraction_[i], selectFloat4(inside, t, loadFloat4(&fraction_[i])));
  }
}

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
  locateAll(found);
  const auto base = static_cast<double>(baseIndex_ - 1);
  for (std::size_t i = 0; i < found; ++i) {
    const double position = base + static_cast<double>(changes_[i]) + fraction_[i];
    times[i] = roundCrossingTicks(position * ticksPerSample_ - delayTicks_);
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
