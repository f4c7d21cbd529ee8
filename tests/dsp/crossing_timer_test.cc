#include "dsp/crossing_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "core/tick.h"
#include "support/kernel_levels.h"

namespace quorvel {

namespace {

constexpr double kRate = 11025.0;
constexpr double kDelay = 0.001;

// Noise with runs of one sign of every length from 1 up, zeros among them
// (not above 0), so that changes fall at every place of a block and next to
// each other.
std::vector<float> noise(std::size_t n) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(0.01f, 1.0f);
  std::vector<float> samples;
  float sign = 1.0f;
  for (std::size_t run = 1; samples.size() < n; run = run % 9 + 1) {
    for (std::size_t i = 0; i < run && samples.size() < n; ++i) {
      samples.push_back(random() % 17 == 0 ? 0.0f : sign * value(random));
    }
    sign = -sign;
  }
  return samples;
}

std::vector<std::int64_t> scanInBlocks(const std::vector<float>& samples, std::size_t block, bool smooth) {
  CrossingTimer timer;
  timer.init(kRate, kDelay, smooth);
  std::vector<std::int64_t> times;
  std::vector<std::int64_t> found(CrossingTimer::kMaxBlock);
  for (std::size_t at = 0; at < samples.size(); at += block) {
    const std::size_t n = std::min(block, samples.size() - at);
    const std::size_t count = timer.scan(samples.data() + at, n, found.data());
    times.insert(times.end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return times;
}

// Every change but those among the last three samples, placed on the
// straight line between its two samples.
std::vector<std::int64_t> straightLineTimes(const std::vector<float>& samples) {
  const double ticksPerSample = static_cast<double>(kTickRate) / kRate;
  std::vector<std::int64_t> times;
  float previous = 0.0f;
  for (std::size_t k = 0; k + 3 < samples.size(); ++k) {
    const float now = samples[k];
    if ((now > 0.0f) != (previous > 0.0f)) {
      const float fraction = previous / (previous - now);
      const double position = static_cast<double>(k) - 1.0 + static_cast<double>(fraction);
      times.push_back(std::llround(position * ticksPerSample - kDelay * static_cast<double>(kTickRate)));
    }
    previous = now;
  }
  return times;
}

TEST(CrossingTimer, FindsEveryChangeWhateverTheBlocks) {
  const std::vector<float> samples = noise(20000);
  const std::vector<std::int64_t> line = straightLineTimes(samples);
  ASSERT_GT(line.size(), 3000u);
  const std::vector<std::int64_t> smooth = scanInBlocks(samples, 1, true);
  ASSERT_EQ(smooth.size(), line.size());
  for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{61}, std::size_t{64},
                            std::size_t{65}, std::size_t{256}, std::size_t{1531}, CrossingTimer::kMaxBlock}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(scanInBlocks(samples, block, false), line);
    EXPECT_EQ(scanInBlocks(samples, block, true), smooth);
  }
}

TEST(CrossingTimer, EmptyBlocksChangeNothing) {
  const std::vector<float> samples = noise(700);
  CrossingTimer timer;
  timer.init(kRate, kDelay, true);
  std::vector<std::int64_t> times;
  std::vector<std::int64_t> found(CrossingTimer::kMaxBlock);
  for (std::size_t at = 0; at < samples.size(); at += 7) {
    EXPECT_EQ(timer.scan(samples.data(), 0, found.data()), 0u);
    const std::size_t count =
        timer.scan(samples.data() + at, std::min<std::size_t>(7, samples.size() - at), found.data());
    times.insert(times.end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));
  }
  EXPECT_EQ(times, scanInBlocks(samples, 700, true));
}

// Where the processor has AVX2 the changes are placed eight at a time; each
// time and each slope must come out as the four-wide kernel makes it (the
// slopes steer the tone balance), on a band-limited signal whose changes
// take the polynomial's step and on raw noise whose changes keep the line's.
TEST(CrossingTimer, TheWideKernelPlacesEveryChangeAsTheFourWideOne) {
  std::vector<float> tones(20000);
  std::mt19937 random(3);
  std::normal_distribution<double> jitter(0.0, 0.3);
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    tones[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 1200 * t) +
                                  0.7 * std::sin(2 * std::numbers::pi * 2200 * t + 1) + jitter(random));
  }
  for (const std::vector<float>& samples : {tones, noise(20000)}) {
    for (std::size_t block : {std::size_t{1}, std::size_t{13}, std::size_t{256}, CrossingTimer::kMaxBlock}) {
      SCOPED_TRACE(block);
      const std::vector<const Kernels*> levels = availableKernels();
      std::vector<std::vector<std::int64_t>> times(levels.size());
      std::vector<std::vector<std::uint32_t>> slopes(levels.size());
      for (std::size_t wide = 0; wide < levels.size(); ++wide) {
        const ScopedKernels use(*levels[wide]);
        CrossingTimer timer;
        timer.init(kRate, kDelay, true);
        std::vector<std::int64_t> found(CrossingTimer::kMaxBlock);
        for (std::size_t at = 0; at < samples.size(); at += block) {
          const std::size_t count = timer.scan(samples.data() + at, std::min(block, samples.size() - at), found.data());
          for (std::size_t i = 0; i < count; ++i) {
            times[wide].push_back(found[i]);
            slopes[wide].push_back(std::bit_cast<std::uint32_t>(timer.slopes()[i]));
          }
        }
      }
      ASSERT_GT(times[0].size(), 3000u);
      for (std::size_t wide = 1; wide < levels.size(); ++wide) {
        SCOPED_TRACE(levelName(*levels[wide]));
        EXPECT_EQ(times[wide], times[0]);
        EXPECT_EQ(slopes[wide], slopes[0]);
      }
    }
  }
}

}  // namespace

}  // namespace quorvel
