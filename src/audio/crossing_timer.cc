#include "audio/crossing_timer.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "run/tick.h"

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
  sign_ = 0;
}

double CrossingTimer::locate(const float* around) const {
  // around[2] and around[3] straddle the change; the nodes are -2 .. 3.
  const double y0 = around[2];
  const double y1 = around[3];
  double linear = y0 / (y0 - y1);
  if (!(linear >= 0.0 && linear <= 1.0)) linear = 0.5;  // not reached with finite samples
  if (!smooth_) return linear;
  // Newton's divided differences on unit spacing: c[k] = k-th forward
  // difference of the samples divided by k!.
  double c[6];
  for (int k = 0; k < 6; ++k) c[k] = around[k];
  for (int order = 1; order < 6; ++order) {
    for (int k = 5; k >= order; --k) c[k] = (c[k] - c[k - 1]) / order;
  }
  double t = linear;
  for (int iteration = 0; iteration < 4; ++iteration) {
    // Horner on the Newton form, with its derivative alongside.
    double p = c[5];
    double dp = 0.0;
    for (int k = 4; k >= 0; --k) {
      const double factor = t - (k - 2);
      dp = dp * factor + p;
      p = p * factor + c[k];
    }
    if (dp == 0.0) break;
    const double step = p / dp;
    t -= step;
    if (!(t >= 0.0 && t <= 1.0)) return linear;  // also catches NaN
    if (std::fabs(step) < 1e-9) break;
  }
  return t;
}

std::size_t CrossingTimer::scan(const float* samples, std::size_t n, std::int64_t* times) {
  assert(n <= kMaxBlock);
  std::copy(samples, samples + n, window_.begin() + kHistory);
  const std::size_t length = kHistory + n;
  std::size_t found = 0;
  // Index j is tested once its two following samples are in the window;
  // the last two of this block are tested with the next block.
  for (std::size_t j = 3; j + 2 < length; ++j) {
    const float v = window_[j];
    const int s = v > 0.0f ? 1 : (v < 0.0f ? -1 : 0);
    if (s == 0 || s == sign_) continue;
    if (sign_ != 0) {
      const double position =
          static_cast<double>(baseIndex_ + static_cast<std::int64_t>(j) - 1) +
          locate(&window_[j - 3]);
      times[found++] = std::llround(position * ticksPerSample_ - delayTicks_);
    }
    sign_ = s;
  }
  std::copy(window_.begin() + static_cast<std::ptrdiff_t>(n),
            window_.begin() + static_cast<std::ptrdiff_t>(length), window_.begin());
  baseIndex_ += static_cast<std::int64_t>(n);
  return found;
}

std::int64_t CrossingTimer::positionTicks() const {
  const double next = static_cast<double>(baseIndex_ + static_cast<std::int64_t>(kHistory));
  return std::llround(next * ticksPerSample_ - delayTicks_);
}
