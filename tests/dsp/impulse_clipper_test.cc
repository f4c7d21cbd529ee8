#include "dsp/impulse_clipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

constexpr double kRate = 12000.0;
// Blocks of uneven sizes, as the decimator hands them on.
constexpr std::size_t kBlocks[] = {1024, 1000, 777};

// Four seconds of a tone in noise (of sigma times the tone's amplitude),
// clicks of `click` times the tone's amplitude `clicksPerSecond` times a
// second; slow: the noise low-passed hard, as de-emphasis leaves it.
std::vector<float> audio(double clicksPerSecond, bool slow, float sigma, float click) {
  std::mt19937 random(3);
  std::normal_distribution<float> gauss(0.0f, 0.1f * sigma);
  std::vector<float> x(static_cast<std::size_t>(4 * kRate));
  float lowPassed = 0.0f;
  for (std::size_t i = 0; i < x.size(); ++i) {
    lowPassed += 0.05f * (gauss(random) * 6.0f - lowPassed);
    const float noise = slow ? lowPassed : gauss(random);
    x[i] =
        0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1200.0 * static_cast<double>(i) / kRate)) + noise;
  }
  if (clicksPerSecond > 0.0) {
    const auto every = static_cast<std::size_t>(kRate / clicksPerSecond);
    for (std::size_t at = every / 2; at + 3 < x.size(); at += every) {
      for (std::size_t j = 0; j < 3; ++j) x[at + j] += 0.1f * click;
    }
  }
  return x;
}

// Over the last two seconds: the share of samples the clipper changed, and
// the largest it left beside the level it clips at.
struct Outcome {
  double changed;
  double largestPerRms;
};
Outcome clipped(std::vector<float> x) {
  ImpulseClipper clipper;
  clipper.init(kRate);
  const std::vector<float> in = x;
  std::size_t changed = 0;
  double largestPerRms = 0.0;
  std::size_t counted = 0;
  for (std::size_t at = 0, k = 0; at + kBlocks[k % 3] <= x.size(); at += kBlocks[k % 3], ++k) {
    const std::size_t n = kBlocks[k % 3];
    const float rms = clipper.rms();
    clipper.process(x.data() + at, n);
    if (at < x.size() / 2) continue;
    counted += n;
    for (std::size_t i = at; i < at + n; ++i) {
      changed += x[i] != in[i] ? 1 : 0;
      largestPerRms = std::max(largestPerRms, static_cast<double>(std::fabs(x[i]) / rms));
    }
  }
  return {static_cast<double>(changed) / static_cast<double>(counted), largestPerRms};
}

// Noise of any colour keeps the high bound (Gaussian noise beyond it once
// in some two thousand samples); clicks that come thick bring it down to
// twice the level, so a click's samples reach the filter no stronger than
// the signal's own peaks; and where the tone carries little noise (FM
// above its threshold, its clicks a few times the tone), down to 1.2 times
// the level, below the tone's own peaks.
TEST(ImpulseClipper, ClicksThatComeThickBringTheBoundDownAndNoiseAloneNever) {
  struct Case {
    std::string_view name;
    double clicksPerSecond;
    bool slow;
    float sigma;
    float click;
    double mostChanged;
    double mostPerRms;  // the largest sample left, in RMS
    double leastPerRms;
  };
  const Case kCases[] = {
      {"white noise", 0, false, 0.5f, 0, 0.002, 100.0, 3.0},
      {"slow noise", 0, true, 0.5f, 0, 0.002, 100.0, 2.5},
      {"a click a second", 1, false, 0.5f, 20, 0.004, 3.6, 3.0},
      {"fifty clicks a second", 50, false, 0.5f, 20, 1.0, 2.1, 1.9},
      {"a tone with little noise", 0, false, 0.05f, 0, 0.0, 100.0, 1.35},
      {"fifty clicks of three times the tone a second on it", 50, false, 0.05f, 3, 1.0, 1.25, 1.15},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome o = clipped(audio(c.clicksPerSecond, c.slow, c.sigma, c.click));
    EXPECT_LE(o.changed, c.mostChanged);
    EXPECT_LE(o.largestPerRms, c.mostPerRms);
    EXPECT_GE(o.largestPerRms, c.leastPerRms);
  }
}

}  // namespace

}  // namespace quorvel
