#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dsp/simd_float.h"

namespace quorvel {

// The level of one channel's audio since the last reset: the peak and the
// RMS of the samples, in dBFS (full scale 1; a full-scale sine has its
// peak at 0 dBFS and its RMS at -3 dBFS). What users set their receiver's
// audio by. Constant work per sample, four at a time.
class LevelMeter {
 public:
  void reset() {
    peak_ = 0.0f;
    sumSquares_ = 0.0;
    count_ = 0;
  }

  void add(const float* samples, std::size_t n) {
    Float4 peak = {};
    Float4 squares = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const Float4 v = loadFloat4(samples + i);
      const Float4 magnitude = selectFloat4(v < -v, -v, v);
      peak = selectFloat4(magnitude > peak, magnitude, peak);
      squares += v * v;
    }
    float top = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
    double sum = 0.0;
    for (int lane = 0; lane < 4; ++lane) sum += static_cast<double>(squares[lane]);
    for (; i < n; ++i) {
      top = std::max(top, std::fabs(samples[i]));
      sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
    }
    peak_ = std::max(peak_, top);
    sumSquares_ += sum;
    count_ += static_cast<std::int64_t>(n);
  }

  // A stretch measured elsewhere (its peak magnitude, sum of squares and
  // samples), as if its samples had been added.
  void addSummary(float peak, double sumSquares, std::int64_t count) {
    peak_ = std::max(peak_, peak);
    sumSquares_ += sumSquares;
    count_ += count;
  }

  std::int64_t samples() const { return count_; }
  float peak() const { return peak_; }
  double sumSquares() const { return sumSquares_; }
  // -infinity for silence.
  double peakDbfs() const { return decibels(static_cast<double>(peak_)); }
  double rmsDbfs() const {
    return count_ == 0 ? decibels(0.0) : decibels(std::sqrt(sumSquares_ / static_cast<double>(count_)));
  }

 private:
  static double decibels(double amplitude) {
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
  }

  float peak_ = 0.0f;
  double sumSquares_ = 0.0;
  std::int64_t count_ = 0;
};

}  // namespace quorvel
