// The band-pass pairs designed when the program was built are the pairs
// designing at start-up makes, bit for bit, and they cover the rates the
// decoder meets most.
#include "dsp/band_pass_designs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace quorvel {
namespace {

// Comparing bit patterns is stricter than comparing floats: 0.0f and -0.0f differ here though ==
// calls them equal, and a NaN equals another only with the same bits.
std::vector<std::uint32_t> bits(std::span<const float> taps) {
  std::vector<std::uint32_t> out;
  for (float t : taps) out.push_back(std::bit_cast<std::uint32_t>(t));
  return out;
}

TEST(BandPassDesigns, BuiltPairsAreThePairsDesignedNow) {
  // With an empty table the loop below would run no checks and the test would pass.
  ASSERT_FALSE(builtBandPassDesigns().empty());
  for (const BandPassDesign& d : builtBandPassDesigns()) {
    SCOPED_TRACE(testing::Message() << d.band.lowHz << "/" << d.band.highHz << " Hz at " << d.workRate);
    std::vector<float> flat(d.tapCount);
    std::vector<float> slope(d.tapCount);
    designFrontEndBandPass(d.band, d.workRate, flat, slope);
    EXPECT_EQ(bits(flat), bits(std::span<const float>(d.flatTaps, d.tapCount)));
    EXPECT_EQ(bits(slope), bits(std::span<const float>(d.slopeTaps, d.tapCount)));
  }
}

TEST(BandPassDesigns, UsualRatesAreBuiltOthersDesignedAlike) {
  struct Case {
    int mode;
    double rate;
    bool built;
  };
  // The last two rates are the counterexamples: no built pair may have the work rate planned for
  // them.
  const Case kCases[] = {{3, 22050, true}, {3, 48000, true}, {3, 44100, true},  {2, 48000, true},
                         {1, 48000, true}, {1, 8000, true},  {3, 44000, false}, {1, 10000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.rate);
    const ToneBand band = *toneBandForMode(c.mode);
    FrontEndPlan plan;
    ASSERT_TRUE(planFrontEnd(band, c.rate, true, plan));
    bool built = false;
    // A pair counts as built when its work rate equals the planned one exactly; the band is not
    // compared.
    for (const BandPassDesign& d : builtBandPassDesigns()) built = built || d.workRate == plan.workRate;
    EXPECT_EQ(built, c.built);
    std::vector<float> flat(plan.tapCount);
    std::vector<float> slope(plan.tapCount);
    // Designed afresh whether or not a built pair exists, so the plan's taps must match in both
    // cases. The plan supplies the work rate and tap count, hence the ASSERT on planning.
    designFrontEndBandPass(band, plan.workRate, flat, slope);
    EXPECT_EQ(bits(flat), bits(std::span<const float>(plan.flatTaps.data(), plan.tapCount)));
    EXPECT_EQ(bits(slope), bits(std::span<const float>(plan.slopeTaps.data(), plan.tapCount)));
  }
}

}  // namespace
}  // namespace quorvel
