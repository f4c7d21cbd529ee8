// The band-pass filter and the decimator run an eight-wide kernel where the
// processor has AVX2 and a four-wide one elsewhere (and for what is left
// over). Each output must come out bit for bit as a plain loop makes it that
// adds the same products in the same order, whichever kernel runs and
// however the input is cut into blocks: the crossing times, and so every
// log, depend on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dsp/band_pass_filter.h"
#include "dsp/decimator.h"
#include "dsp/fir_design.h"
#include "support/kernel_levels.h"

namespace quorvel {

namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> out(n);
  for (float& x : out) x = value(random);
  return out;
}

// Symmetric taps of any odd count, not a designed filter: every tap counts.
std::vector<float> symmetricTaps(std::size_t count, unsigned seed) {
  std::vector<float> taps = noise(count, seed);
  for (std::size_t k = 0; k < count / 2; ++k) taps[count - 1 - k] = taps[k];
  return taps;
}

// The filter as one loop per output: the centre tap's product, then each
// symmetric pair's sum times its tap, the pairs from the outside in, over
// the input with taps - 1 zeros before it.
std::vector<float> plainFir(const std::vector<float>& taps, const std::vector<float>& in) {
  const std::size_t half = taps.size() / 2;
  std::vector<float> x(taps.size() - 1, 0.0f);
  x.insert(x.end(), in.begin(), in.end());
  std::vector<float> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    float sum = taps[half] * x[i + half];
    for (std::size_t k = 0; k < half; ++k) sum += taps[k] * (x[i + k] + x[i + taps.size() - 1 - k]);
    out[i] = sum;
  }
  return out;
}

// One half-band stage the same way: every second output of the filter,
// whose taps other than the centre are zero at even distances from it.
std::vector<float> plainHalfBand(std::size_t tapCount, const std::vector<float>& in) {
  std::vector<float> taps(tapCount);
  designHalfBand(taps);
  const std::size_t half = tapCount / 2;
  std::vector<float> x(tapCount - 1, 0.0f);
  x.insert(x.end(), in.begin(), in.end());
  std::vector<float> out;
  for (std::size_t c = half; c + half < x.size(); c += 2) {
    float sum = taps[half] * x[c];
    for (std::size_t k = 1; k <= half; k += 2) sum += taps[half + k] * (x[c - k] + x[c + k]);
    out.push_back(sum);
  }
  return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Blocks of uneven sizes around the kernels' group widths, and whole ones.
const std::vector<std::size_t> kBlocks = {1, 15, 16, 17, 31, 32, 33, 47, 64, 100, 4096, 5, 255, 1000};

TEST(FilterKernels, BandPassFilterMatchesThePlainSumsBitForBit) {
  const std::vector<float> in = noise(12000, 1);
  // 27, 37 and 41 run kernels with their length fixed, the others the
  // counted loop.
  for (std::size_t tapCount : {std::size_t{1}, std::size_t{3}, std::size_t{15}, std::size_t{27}, std::size_t{37},
                               std::size_t{41}, std::size_t{101}, BandPassFilter::kMaxTaps}) {
    const std::vector<float> taps = symmetricTaps(tapCount, 2);
    const std::vector<float> second = symmetricTaps(tapCount, 3);
    const std::vector<float> expected = plainFir(taps, in);
    const std::vector<float> expectedSecond = plainFir(second, in);
    for (const Kernels* level : availableKernels()) {
      const ScopedKernels use(*level);
      for (bool both : {false, true}) {
        SCOPED_TRACE(std::to_string(tapCount) + " taps, " + levelName(*level) + (both ? ", two tap sets" : ""));
        BandPassFilter filter;
        filter.init(taps, both ? std::span<const float>(second) : std::span<const float>());
        std::vector<float> out(in.size());
        std::vector<float> secondOut(in.size());
        std::size_t done = 0;
        for (std::size_t b = 0; done < in.size(); ++b) {
          const std::size_t n = std::min(kBlocks[b % kBlocks.size()], in.size() - done);
          filter.process(in.data() + done, n, out.data() + done, both ? secondOut.data() + done : nullptr);
          done += n;
        }
        EXPECT_TRUE(sameBits(out, expected));
        if (both) {
          EXPECT_TRUE(sameBits(secondOut, expectedSecond));
        }
      }
    }
  }
}

// The same from 16-bit PCM, which the first stage converts as it splits
// it: the plain stages of its samples as floats.
TEST(FilterKernels, DecimatorMatchesThePlainStagesBitForBit) {
  const std::vector<float> noisy = noise(40000, 4);
  std::vector<std::int16_t> pcm;
  std::vector<float> pcmFloats;
  for (float x : noisy) {
    pcm.push_back(static_cast<std::int16_t>(x * 32767.0f));
    pcmFloats.push_back(static_cast<float>(pcm.back()) / 32768.0f);
  }
  // Every block through the decimator, the outputs gathered; room: into
  // a block with room past the outputs (processWithRoom).
  const auto decimated = [](Decimator& decimator, const auto& in, bool room = false) {
    std::vector<float> out;
    std::vector<float> block(Decimator::kMaxBlock + Decimator::kGroup);
    std::size_t done = 0;
    for (std::size_t b = 0; done < in.size(); ++b) {
      const std::size_t n = std::min(kBlocks[b % kBlocks.size()], in.size() - done);
      const std::size_t got = room ? decimator.processWithRoom(in.data() + done, n, block.data())
                                   : decimator.process(in.data() + done, n, block.data());
      out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
      done += n;
    }
    return out;
  };
  // From one stage up to all five; the last stage has the longer filter.
  for (double rate : {12000.0, 24000.0, 48000.0, 96000.0, 192000.0}) {
    Decimator probe;
    probe.init(rate, 6000.0);
    std::vector<float> expected = noisy;
    std::vector<float> expectedPcm = pcmFloats;
    for (int s = 0; s < probe.stages(); ++s) {
      const bool last = s == probe.stages() - 1;
      expected = plainHalfBand(last ? Decimator::kLastTaps : Decimator::kEarlyTaps, expected);
      expectedPcm = plainHalfBand(last ? Decimator::kLastTaps : Decimator::kEarlyTaps, expectedPcm);
    }
    for (const Kernels* level : availableKernels()) {
      const ScopedKernels use(*level);
      SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz, " + levelName(*level));
      Decimator decimator;
      decimator.init(rate, 6000.0);
      std::vector<float> out = decimated(decimator, noisy);
      EXPECT_TRUE(sameBits(out, expected)) << out.size() << " outputs, " << expected.size() << " expected";
      decimator.reset();
      out = decimated(decimator, pcm);
      EXPECT_TRUE(sameBits(out, expectedPcm)) << "16-bit: " << out.size() << " outputs, " << expectedPcm.size();
      // 16-bit blocks, then floats (as the end of a decode pushes its
      // silence): the first stage's kept samples go over to floats exactly.
      decimator.reset();
      const auto cut = static_cast<std::ptrdiff_t>(pcm.size() / 2 + 3);
      out = decimated(decimator, std::vector<std::int16_t>(pcm.begin(), pcm.begin() + cut), true);
      const std::vector<float> rest =
          decimated(decimator, std::vector<float>(pcmFloats.begin() + cut, pcmFloats.end()), true);
      out.insert(out.end(), rest.begin(), rest.end());
      EXPECT_TRUE(sameBits(out, expectedPcm)) << "16-bit, then floats";
    }
  }
}

// The comparator's flat and slope filters are designed in one pass over the
// grid; each set must come out as it does designed alone, also where the
// second gain is zero over part of the band (its terms are then zeros).
TEST(FilterKernels, TapSetsDesignedTogetherAreTheSetsDesignedAlone) {
  BandShape shape{};
  shape.passLowHz = 1080.0;
  shape.passHighHz = 2320.0;
  shape.lowEdgeHz = 240.0;
  shape.highEdgeHz = 240.0;
  shape.tiltReferenceHz = std::sqrt(1200.0 * 2200.0);
  const auto slope = [](double hz) { return hz < 1500.0 ? 0.0 : (hz - 1624.8) / 1624.8; };
  for (double rate : {8000.0, 11025.0, 12000.0}) {
    SCOPED_TRACE(rate);
    const std::size_t count = static_cast<std::size_t>(std::lround(4.0 * rate / 1200.0)) | 1u;
    std::vector<float> flat(count), second(count), flatAlone(count), secondAlone(count);
    designBandPass(shape, rate, flat, second, slope);
    designBandPass(shape, rate, flatAlone);
    designLinearPhase(std::span<float>(secondAlone), rate, [&](double hz) { return bandGain(shape, hz) * slope(hz); });
    EXPECT_TRUE(sameBits(flat, flatAlone));
    EXPECT_TRUE(sameBits(second, secondAlone));
  }
}

}  // namespace

}  // namespace quorvel
