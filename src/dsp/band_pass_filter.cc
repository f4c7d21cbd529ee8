#include "dsp/band_pass_filter.h"

#include <algorithm>
#include <cassert>

#include "dsp/simd_float.h"

namespace quorvel {

namespace {

// y[i] = sum of taps[k] x[i + k] over symmetric taps, for 16 (kGroup) outputs at
// once (x reaches that far): the group's sums stay in registers over all
// taps, each pair x[i + k] + x[i + taps - 1 - k] is added once and serves
// both tap sets. Each output's sum runs in the same order as a scalar loop's.
template <bool kBoth>
void symmetricFir(const float* x, const float* taps, const float* second, std::size_t tapCount,
                  float* out, float* secondOut) {
  const std::size_t half = tapCount / 2;
  // Sixteen outputs as four vectors per tap set, named so that they stay in
  // registers through the loop over the taps.
  const float* m = x + half;
  Float4 a0 = taps[half] * loadFloat4(m);
  Float4 a1 = taps[half] * loadFloat4(m + 4);
  Float4 a2 = taps[half] * loadFloat4(m + 8);
  Float4 a3 = taps[half] * loadFloat4(m + 12);
  Float4 b0 = {}, b1 = {}, b2 = {}, b3 = {};
  if constexpr (kBoth) {
    b0 = second[half] * loadFloat4(m);
    b1 = second[half] * loadFloat4(m + 4);
    b2 = second[half] * loadFloat4(m + 8);
    b3 = second[half] * loadFloat4(m + 12);
  }
  for (std::size_t k = 0; k < half; ++k) {
    const float* early = x + k;
    const float* late = x + (tapCount - 1 - k);
    const Float4 p0 = loadFloat4(early) + loadFloat4(late);
    const Float4 p1 = loadFloat4(early + 4) + loadFloat4(late + 4);
    const Float4 p2 = loadFloat4(early + 8) + loadFloat4(late + 8);
    const Float4 p3 = loadFloat4(early + 12) + loadFloat4(late + 12);
    const float h = taps[k];
    a0 += h * p0;
    a1 += h * p1;
    a2 += h * p2;
    a3 += h * p3;
    if constexpr (kBoth) {
      const float g = second[k];
      b0 += g * p0;
      b1 += g * p1;
      b2 += g * p2;
      b3 += g * p3;
    }
  }
  storeFloat4(out, a0);
  storeFloat4(out + 4, a1);
  storeFloat4(out + 8, a2);
  storeFloat4(out + 12, a3);
  if constexpr (kBoth) {
    storeFloat4(secondOut, b0);
    storeFloat4(secondOut + 4, b1);
    storeFloat4(secondOut + 8, b2);
    storeFloat4(secondOut + 12, b3);
  }
}

#if defined(QUORVEL_WIDE)
// symmetricFir for 8 * kVectors outputs, eight lanes wide: the same sums in
// the same order per output. Four vectors per tap set keep enough sums
// going at once that the additions' latency is hidden.
// kHalf: the pairs of taps (tapCount / 2) when known at compile time, so
// that the loop over them, ten pairs a turn, has a fixed count; 0 where
// not. Ten a turn halves the loop's own instructions against four (41 taps
// in two turns); unrolled whole it would not fit the registers (the loads
// are hoisted and spilled).
template <bool kBoth, std::size_t kVectors, std::size_t kHalf>
QUORVEL_WIDE void symmetricFirWide(const float* x, const float* taps, const float* second,
                                   std::size_t tapCount, float* out, float* secondOut) {
  const std::size_t half = kHalf != 0 ? kHalf : tapCount / 2;
  if constexpr (kHalf != 0) tapCount = 2 * kHalf + 1;
  const float* m = x + half;
  Float8 a[kVectors];
  Float8 b[kVectors];
#pragma GCC unroll 4
  for (std::size_t v = 0; v < kVectors; ++v) {
    a[v] = taps[half] * loadFloat8(m + 8 * v);
    b[v] = kBoth ? second[half] * loadFloat8(m + 8 * v) : Float8{};
  }
#pragma GCC unroll 10
  for (std::size_t k = 0; k < half; ++k) {
    const float* early = x + k;
    const float* late = x + (tapCount - 1 - k);
    const float h = taps[k];
    const float q = kBoth ? second[k] : 0.0f;
#pragma GCC unroll 4
    for (std::size_t v = 0; v < kVectors; ++v) {
      const Float8 p = loadFloat8(early + 8 * v) + loadFloat8(late + 8 * v);
      a[v] += h * p;
      if constexpr (kBoth) b[v] += q * p;
    }
  }
#pragma GCC unroll 4
  for (std::size_t v = 0; v < kVectors; ++v) {
    storeFloat8(out + 8 * v, a[v]);
    if constexpr (kBoth) storeFloat8(secondOut + 8 * v, b[v]);
  }
}

// The whole groups of n outputs, two at a time, then one.
template <bool kBoth, std::size_t kHalf>
QUORVEL_WIDE void symmetricFirGroupsWide(const float* x, const float* taps, const float* second,
                                         std::size_t tapCount, std::size_t n, float* out,
                                         float* secondOut) {
  constexpr std::size_t kGroup = BandPassFilter::kGroup;
  std::size_t start = 0;
  for (; start + 2 * kGroup <= n; start += 2 * kGroup) {
    symmetricFirWide<kBoth, 4, kHalf>(x + start, taps, second, tapCount, out + start,
                                      kBoth ? secondOut + start : nullptr);
  }
  if (start + kGroup <= n) {
    symmetricFirWide<kBoth, 2, kHalf>(x + start, taps, second, tapCount, out + start,
                                      kBoth ? secondOut + start : nullptr);
  }
}

// symmetricFirGroupsWide with the pairs of taps fixed for the lengths the
// front end designs for mode 3 (about four bits at 8000, 11025 and 12000
// Hz: 27, 37 and 41 taps); any other length runs the counted loop. The
// sums are the same either way.
template <bool kBoth>
void symmetricFirGroupsAnyWide(const float* x, const float* taps, const float* second,
                               std::size_t tapCount, std::size_t n, float* out, float* secondOut) {
  switch (tapCount / 2) {
    case 13: symmetricFirGroupsWide<kBoth, 13>(x, taps, second, tapCount, n, out, secondOut); break;
    case 18: symmetricFirGroupsWide<kBoth, 18>(x, taps, second, tapCount, n, out, secondOut); break;
    case 20: symmetricFirGroupsWide<kBoth, 20>(x, taps, second, tapCount, n, out, secondOut); break;
    default: symmetricFirGroupsWide<kBoth, 0>(x, taps, second, tapCount, n, out, secondOut); break;
  }
}
#endif

}  // namespace

void BandPassFilter::init(std::span<const float> taps, std::span<const float> second) {
  assert(taps.size() % 2 == 1 && taps.size() <= kMaxTaps);
  assert(second.empty() || second.size() == taps.size());
  tapCount_ = taps.size();
  std::copy(taps.begin(), taps.end(), taps_.begin());
  second_.fill(0.0f);
  std::copy(second.begin(), second.end(), second_.begin());
  useWideKernel(true);
  reset();
}

void BandPassFilter::useWideKernel(bool wide) { wide_ = wide && wideFloats(); }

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
  std::size_t done = 0;
#if defined(QUORVEL_WIDE)
  if (wide_) {
    // The whole groups eight wide; a short last one below.
    if (secondOut != nullptr) {
      symmetricFirGroupsAnyWide<true>(x, taps_.data(), second_.data(), tapCount_, n, out, secondOut);
    } else {
      symmetricFirGroupsAnyWide<false>(x, taps_.data(), nullptr, tapCount_, n, out, nullptr);
    }
    done = n / kGroup * kGroup;
  }
#endif
  std::array<float, kGroup> last;
  std::array<float, kGroup> secondLast;
  for (; done < n; done += kGroup) {
    // The last group, when short, goes through a scratch copy: out has
    // room for n outputs only.
    const bool whole = done + kGroup <= n;
    float* y = whole ? out + done : last.data();
    float* z = secondOut == nullptr ? nullptr : whole ? secondOut + done : secondLast.data();
    if (z != nullptr) {
      symmetricFir<true>(x + done, taps_.data(), second_.data(), tapCount_, y, z);
    } else {
      symmetricFir<false>(x + done, taps_.data(), nullptr, tapCount_, y, nullptr);
    }
    if (!whole) {
      const auto rest = static_cast<std::ptrdiff_t>(n - done);
      std::copy(last.begin(), last.begin() + rest, out + done);
      if (z != nullptr) std::copy(secondLast.begin(), secondLast.begin() + rest, secondOut + done);
    }
  }
}

void BandPassFilter::advance(std::size_t n) {
  const std::size_t history = tapCount_ - 1;
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(n),
            buffer_.begin() + static_cast<std::ptrdiff_t>(n + history), buffer_.begin());
}

}  // namespace quorvel
