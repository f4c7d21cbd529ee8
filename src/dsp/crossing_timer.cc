#include "dsp/crossing_timer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "core/tick.h"
#include "dsp/kernels.h"
#include "dsp/set_bits.h"
#include "dsp/simd_float.h"

namespace quorvel {

namespace {

typedef std::uint16_t Uint16x8 __attribute__((vector_size(16)));

constexpr std::array<SetBits<std::uint16_t>, 256> kBitPlaces = makeSetBits<std::uint16_t>();

// Halves away from zero, as llround, without the library call.
std::int64_t roundTicks(double ticks) { return static_cast<std::int64_t>(ticks >= 0.0 ? ticks + 0.5 : ticks - 0.5); }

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
  // The last group's unused lanes look at a valid place and are not kept.
  for (std::size_t i = found; i < found + 8; ++i) changes_[i] = static_cast<std::uint16_t>(kHistory);
  kernels().locateCrossings(window_.data(), changes_.data(), found, smooth_, fraction_.data(), steps_.data(),
                            slopes_.data());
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
  // Index j is tested once its three following samples are in the window;
  // the last three of this block are tested with the next block. A change
  // lies between samples j - 1 and j: a set bit of the signs xor the signs
  // one later. Changes are common (one every few samples in noise); the
  // set bits are taken one by one.
  const std::size_t end = length - 3;  // tested: 4 <= j < end
  const std::size_t words = (length + kWord - 1) / kWord;
  kernels().signWords(window_.data(), words, positive_.data());
  std::size_t found = 0;
  std::uint64_t previous = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t signs = positive_[w];
    std::uint64_t changes = signs ^ ((signs << 1) | (previous >> 63));
    previous = signs;
    const std::size_t first = w * kWord;
    if (w == 0) changes &= ~std::uint64_t{15};
    // The last word may begin up to three samples after the end.
    if (end < first + kWord) changes &= end > first ? (std::uint64_t{1} << (end - first)) - 1 : 0;
    // A byte at a time, without a branch: its set bits' places from a
    // table, all eight written, as many kept as it has bits. The byte's
    // first place rides along in a vector, eight more each byte.
    auto place = static_cast<std::uint16_t>(first);
    Uint16x8 byteStart = {place, place, place, place, place, place, place, place};
#pragma GCC unroll 8
    for (std::size_t b = 0; b < kWord; b += 8) {
      const auto byte = static_cast<std::size_t>((changes >> b) & 0xffu);
      Uint16x8 places;
      std::memcpy(&places, kBitPlaces[byte].place.data(), sizeof places);
      places += byteStart;
      std::memcpy(&changes_[found], &places, sizeof places);
      found += kBitPlaces[byte].count;
      byteStart += 8;
    }
  }
  locateAll(found);
  kernels().placeCrossings(changes_.data(), fraction_.data(), found, static_cast<double>(baseIndex_ - 1),
                           ticksPerSample_, delayTicks_, times);
  // The last kHistory samples to the front, as eight: the block's first
  // place is written again before the next scan. Both loads come first,
  // since the two ranges overlap for short blocks.
  const Float4 tail0 = loadFloat4(window_.data() + n);
  const Float4 tail1 = loadFloat4(window_.data() + n + 4);
  storeFloat4(window_.data(), tail0);
  storeFloat4(window_.data() + 4, tail1);
  baseIndex_ += static_cast<std::int64_t>(n);
  return found;
}

std::int64_t CrossingTimer::positionTicks() const {
  const double next = static_cast<double>(baseIndex_ + static_cast<std::int64_t>(kHistory));
  return roundTicks(next * ticksPerSample_ - delayTicks_);
}

}  // namespace quorvel
