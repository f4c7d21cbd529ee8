#pragma once

// The lanes' filter kernels, written once over the vector type V (four or
// eight floats) for the levels that run them (kernels_sse.cc and
// kernels_avx2.cc, each its own copy: internal linkage, compiled for the
// level's target). Each lane adds the same products in the same order as
// the single-channel kernels, only side by side with the other channels.

#include <cstddef>
#include <cstring>

namespace quorvel::kernel_levels {
namespace {

constexpr std::size_t kLaneFrame = 8;  // floats per frame

template <typename V>
[[gnu::always_inline]] inline void laneLoad(V& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}
template <typename V>
[[gnu::always_inline]] inline void laneStore(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Outputs [0, outputs) of a half-band stage of 2 * kHalf + 1 taps over
// frames x, kTogether at a time (outputs a multiple of it); several outputs
// together keep several sums going.
template <typename V, std::size_t kTogether, std::size_t kHalf>
[[gnu::always_inline]] inline void halfBandLanes(const float* x, const float* taps, std::size_t outputs, float* out) {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
  for (std::size_t m = 0; m < outputs; m += kTogether) {
#pragma GCC unroll 2
    for (std::size_t o = 0; o < kLaneFrame; o += kWidth) {
      const float* centre = x + (2 * m + kHalf) * kLaneFrame + o;
      V a[kTogether];
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kTogether; ++j) {
        V v;
        laneLoad(v, centre + 2 * j * kLaneFrame);
        a[j] = taps[kHalf] * v;
      }
      // kHalf is known: the loop over the taps unrolled whole, no index
      // arithmetic per tap.
#pragma GCC unroll 16
      for (std::size_t k = 1; k <= kHalf; k += 2) {
        const float h = taps[kHalf + k];
#pragma GCC unroll 4
        for (std::size_t j = 0; j < kTogether; ++j) {
          V early;
          V late;
          laneLoad(early, centre + (2 * j - k) * kLaneFrame);
          laneLoad(late, centre + (2 * j + k) * kLaneFrame);
          a[j] += h * (early + late);
        }
      }
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kTogether; ++j) laneStore(out + (m + j) * kLaneFrame + o, a[j]);
    }
  }
}

// n outputs of a symmetric FIR with each lane's own taps, kTogether at a
// time (n a multiple of it). kHalf: the pairs of taps when known at
// compile time, so that the loop over them has a fixed count; 0 where not.
template <typename V, std::size_t kTogether, std::size_t kHalf = 0>
[[gnu::always_inline]] inline void firLanes(const float* x, const float* taps, std::size_t tapCount, std::size_t n,
                                            float* out) {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
  if constexpr (kHalf != 0) tapCount = 2 * kHalf + 1;
  const std::size_t half = kHalf != 0 ? kHalf : tapCount / 2;
  for (std::size_t t = 0; t < n; t += kTogether) {
#pragma GCC unroll 2
    for (std::size_t o = 0; o < kLaneFrame; o += kWidth) {
      const float* at = x + t * kLaneFrame + o;
      V h;
      laneLoad(h, taps + half * kLaneFrame + o);
      V a[kTogether];
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kTogether; ++j) {
        V v;
        laneLoad(v, at + (j + half) * kLaneFrame);
        a[j] = h * v;
      }
#pragma GCC unroll 2
      for (std::size_t k = 0; k < half; ++k) {
        laneLoad(h, taps + k * kLaneFrame + o);
#pragma GCC unroll 4
        for (std::size_t j = 0; j < kTogether; ++j) {
          V early;
          V late;
          laneLoad(early, at + (j + k) * kLaneFrame);
          laneLoad(late, at + (j + tapCount - 1 - k) * kLaneFrame);
          a[j] += h * (early + late);
        }
      }
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kTogether; ++j) laneStore(out + (t + j) * kLaneFrame + o, a[j]);
    }
  }
}

// Fours of outputs, then the rest one by one.
template <typename V, std::size_t kHalf>
void halfBandLanesAll(const float* x, const float* taps, std::size_t outputs, float* out) {
  const std::size_t fours = outputs / 4 * 4;
  halfBandLanes<V, 4, kHalf>(x, taps, fours, out);
  halfBandLanes<V, 1, kHalf>(x + 2 * fours * kLaneFrame, taps, outputs - fours, out + fours * kLaneFrame);
}

template <typename V, std::size_t kHalf = 0>
[[gnu::always_inline]] inline void firLanesAll(const float* x, const float* taps, std::size_t tapCount, std::size_t n,
                                               float* out) {
  const std::size_t fours = n / 4 * 4;
  firLanes<V, 4, kHalf>(x, taps, tapCount, fours, out);
  firLanes<V, 1, kHalf>(x + fours * kLaneFrame, taps, tapCount, n - fours, out + fours * kLaneFrame);
}

}  // namespace
}  // namespace quorvel::kernel_levels
